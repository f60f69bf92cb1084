#include "display/AtomicFile.h"

#include <stdexcept>

namespace Display {

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {
  if (!file_.open(target_)) fail();
}

void AtomicFile::fail() const {
  throw std::runtime_error("cannot write " + target_ + ": " + file_.errorText());
}

void AtomicFile::write(std::string_view data) {
  if (!file_.write(data)) fail();
}

void AtomicFile::commit() {
  if (!file_.commit()) fail();
}

}  // namespace Display
