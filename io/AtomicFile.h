#ifndef TAVO_IO_ATOMICFILE_H
#define TAVO_IO_ATOMICFILE_H

#include <initializer_list>
#include <string>
#include <string_view>

#include "io/FileDescriptor.h"

namespace Io {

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
// Temporary names are "." + the final file name + ".tmp." + eight characters [A-Za-z0-9],
// the one pattern of every tool's temporaries, so that one sweep finds them all.
//
// An Unnamed temporary is a file without a name (O_TMPFILE) that commit() links in under
// the final name. That is one directory operation instead of a create and a rename, which
// is what many writers into one directory queue on, and a kill leaves nothing at all. A
// final name already taken is replaced through a named temporary as above; a file system
// without unnamed files gets a named temporary from the start. tempPath() is then empty
// until commit().
class AtomicFile {
 public:
  enum class Temporary { Named, Unnamed };

  AtomicFile() = default;
  // Same as open(finalPath, kind).
  explicit AtomicFile(std::string finalPath, Temporary kind = Temporary::Named);
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // Creates the temporary file for `finalPath`; false (with the reason kept) when it
  // cannot be made. Any earlier uncommitted file of this object is removed first.
  bool open(std::string finalPath, Temporary kind = Temporary::Named);

  bool is_open() const { return _fd.valid(); }
  bool failed() const { return _errno != 0; }
  // The temporary file's descriptor while open, for writers of their own (another
  // program may write tempPath() instead); a writer that fails reports that with fail().
  int fd() const { return _fd.get(); }
  const std::string& tempPath() const { return _tempPath; }

  // Writes all of `bytes`, or keeps the failure.
  bool write(std::string_view bytes);
  // The pieces one after the other, in one writev(2) where the system takes them whole.
  bool write(std::initializer_list<std::string_view> pieces);
  // Records a failure of a writer of its own on fd(); errnoValue 0 stands for EIO.
  void fail(int errnoValue, std::string what = "cannot write");

  // Closes the temporary file and renames (or links) it to the final name. False after any
  // failure, which leaves no file behind and the final name untouched.
  bool commit();

  // errno of the first failure, 0 when none.
  int error() const { return _errno; }
  // "<what failed>: <system's reason>", for instance "cannot write: No space left on
  // device"; empty when nothing failed.
  std::string errorText() const;

 private:
  void closeAndRemove();
  // False, with EBADF kept when nothing is open, unless the file can take more bytes.
  bool writable();
  // A new temporary name, made by `make` (an open or a link that fails with EEXIST when
  // the name is taken); false with errno when none could be made.
  template <typename Make>
  bool takeTemporaryName(Make make);
  // The unnamed file under the final name: true when linked there; otherwise _tempPath
  // names it (the final name was taken), or the failure is kept.
  bool linkUnnamed();

  std::string _finalPath;
  std::string _tempPath;
  FileDescriptor _fd;
  bool _unnamed = false;
  int _errno = 0;
  std::string _failedWhat;
};

// A fresh temporary name's last eight characters: a per-process random start plus a
// counter, so that making one costs no system call; O_EXCL settles a clash. Exposed for
// the tests of the pattern.
std::string temporarySuffix();

}  // namespace Io

#endif
