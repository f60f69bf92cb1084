/*
 * Builds the text for a thrown value outside std::exception; it names the component only, since
 * nothing is known of the value.
 */
#include "api/UnhandledException.h"

namespace TAVO {

UnhandledException::UnhandledException(const std::string& name) : TAVOExceptionBase(name) {}

const char* UnhandledException::_what() const noexcept {
  return remember("An unhandled exception was thrown by '" + componentName +
                  "' which was not of type 'Exception' or deriving from 'std::exception'");
}

}  // namespace TAVO
