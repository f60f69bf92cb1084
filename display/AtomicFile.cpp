/*
 * Forwards opening, writing and committing to the wrapped Io::AtomicFile and turns each false
 * result into an exception with the target and error text.
 */
#include "display/AtomicFile.h"

#include <stdexcept>

namespace Display {

AtomicFile::AtomicFile(std::string target) : _target(std::move(target)) {
  if (!_file.open(_target)) fail();
}

void AtomicFile::fail() const {
  throw std::runtime_error("cannot write " + _target + ": " + _file.errorText());
}

void AtomicFile::write(std::string_view data) {
  if (!_file.write(data)) fail();
}

void AtomicFile::commit() {
  if (!_file.commit()) fail();
}

}  // namespace Display
