#ifndef TAVO_DISPLAY_ATOMICFILE_H
#define TAVO_DISPLAY_ATOMICFILE_H

#include <string>
#include <string_view>

#include "io/AtomicFile.h"

namespace Display {

// The display's way of writing a file that appears under its name only when complete
// (Io::AtomicFile), with failures thrown as std::runtime_error naming the target: a failure
// or an exception leaves no half-written file behind.
class AtomicFile {
 public:
  explicit AtomicFile(std::string target);

  const std::string& target() const { return target_; }
  // Where the content goes until commit(); another program may write it instead of write().
  const std::string& temporaryPath() const { return file_.tempPath(); }

  void write(std::string_view data);
  void commit();

 private:
  [[noreturn]] void fail() const;

  std::string target_;
  Io::AtomicFile file_;
};

}  // namespace Display

#endif
