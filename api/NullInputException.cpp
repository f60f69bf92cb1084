/*
 * Composes the text from the current componentName on each call and lets the base class keep it,
 * so the returned pointer outlives the temporary string.
 */
#include "api/NullInputException.h"

namespace TAVO {

NullInputException::NullInputException(const std::string& name) : TAVOExceptionBase(name) {}

const char* NullInputException::_what() const noexcept {
  return remember("The input to '" + componentName + "' was a null pointer");
}

}  // namespace TAVO
