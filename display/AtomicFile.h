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

  const std::string& target() const { return _target; }
  // Where the content goes until commit(); another program may write it instead of write().
  const std::string& temporaryPath() const { return _file.tempPath(); }

  void write(std::string_view data);
  void commit();

 private:
  [[noreturn]] void fail() const;

  std::string _target;
  Io::AtomicFile _file;
};

}  // namespace Display

#endif
