#include "api/TAVOExceptionBase.h"

#include <utility>

namespace TAVO {

TAVOExceptionBase::TAVOExceptionBase(const std::string& name) : componentName(name) {}

const char* TAVOExceptionBase::what() const noexcept {
  return _what();
}

const char* TAVOExceptionBase::_what() const noexcept {
  return remember("A TAVOException was thrown by '" + componentName + "'");
}

const char* TAVOExceptionBase::remember(std::string text) const noexcept {
  try {
    // Composed once, so that a pointer handed out earlier stays valid.
    if (_text.empty()) _text = std::move(text);
  } catch (...) {
    return "TAVOException (no memory for its text)";
  }
  return _text.c_str();
}

}  // namespace TAVO
