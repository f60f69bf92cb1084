/*
 * Routes what() through the virtual _what(), so a handler for std::exception gets the derived
 * type's text, while remember() stores that text to keep the returned pointer valid.
 */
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
    for (const std::string& kept : _texts)
      if (kept == text) return kept.c_str();
    _texts.push_back(std::move(text));
  } catch (...) {
    // A literal needs no allocation, so it can still be returned when storing the text has failed.
    return "TAVOException (no memory for its text)";
  }
  return _texts.back().c_str();
}

}  // namespace TAVO
