#ifndef TAVO_DISPLAY_ATOMICFILE_H
#define TAVO_DISPLAY_ATOMICFILE_H

#include <string>
#include <string_view>

namespace Display {

// A file that appears under its name only when complete: it is written under a fresh
// temporary name beside the target (created exclusively, never through a link) and renamed
// over the target by commit(). Until then a reader sees the old file or none, and a failure
// or an exception leaves no half-written file behind. Errors are std::runtime_error naming
// the target.
class AtomicFile {
 public:
  explicit AtomicFile(std::string target);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  const std::string& target() const { return target_; }
  // Where the content goes until commit(); another program may write it instead of write().
  const std::string& temporaryPath() const { return temporary_; }

  void write(std::string_view data);
  void commit();

 private:
  [[noreturn]] void fail(const std::string& what, int error) const;

  std::string target_;
  std::string temporary_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace Display

#endif
