#ifndef TAVO_EVENT_VIEWER_ATOMICOUTPUTFILE_H
#define TAVO_EVENT_VIEWER_ATOMICOUTPUTFILE_H

#include <string>
#include <string_view>

namespace EventViewer {

// A file that appears under its final name only once it is complete. The bytes go to a
// new temporary file in the final file's directory, created with O_CREAT|O_EXCL (so it
// never follows a link and never shares a file with another writer); commit() closes it
// and renames it over the final name, which replaces whatever is there (a link is
// replaced, not followed). A reader, a kill or a second writer therefore never sees a
// torn file under the final name. An object that is not committed removes its
// temporary file when it goes.
//
// The first failure is kept: later writes do nothing, commit() removes the temporary
// file and returns false, and errorText() says what failed and why.
//
// Temporary names are "." + the final file name + ".tmp." + eight random characters,
// in the final file's directory.
class AtomicOutputFile {
 public:
  AtomicOutputFile() = default;
  // Same as open(finalPath).
  explicit AtomicOutputFile(std::string finalPath);
  AtomicOutputFile(const AtomicOutputFile&) = delete;
  AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;
  ~AtomicOutputFile();

  // Creates the temporary file for `finalPath`; false (with the reason kept) when it
  // cannot be made. Any earlier uncommitted file of this object is removed first.
  bool open(std::string finalPath);

  bool is_open() const { return _fd >= 0; }
  bool failed() const { return _errno != 0; }
  // The temporary file's descriptor while open, for writers of their own; a writer that
  // fails on it reports that with fail().
  int fd() const { return _fd; }
  const std::string& finalPath() const { return _finalPath; }
  const std::string& tempPath() const { return _tempPath; }

  // Writes all of `bytes`, or keeps the failure.
  bool write(std::string_view bytes);
  // Records a failure of a writer of its own on fd(); errnoValue 0 stands for EIO.
  void fail(int errnoValue, std::string what = "cannot write");

  // Closes the temporary file (after fsync(2) of it and, after the rename, of the
  // directory, when `sync`) and renames it to the final name. False after any failure,
  // which leaves no file behind and the final name untouched.
  bool commit(bool sync = false);
  // Closes and removes the temporary file; the final name is untouched.
  void abort();

  // errno of the first failure, 0 when none.
  int error() const { return _errno; }
  // "<what failed>: <system's reason>", for instance "cannot write: No space left on
  // device"; empty when nothing failed.
  std::string errorText() const;

 private:
  void closeAndRemove();

  std::string _finalPath;
  std::string _tempPath;
  int _fd = -1;
  int _errno = 0;
  std::string _failedWhat;
};

}  // namespace EventViewer

#endif
