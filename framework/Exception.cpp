/*
 * Builds the message text once, in the constructor, so that what() can return a stored pointer
 * without allocating.
 */
#include "framework/Exception.h"

#include <iostream>
#include <utility>

namespace TAVO {
namespace Exceptions {

Exception::Exception(exceptionLevel level, std::string message, std::string location)
    : _message(std::move(message)), _location(std::move(location)), _level(level) {
  // Reads the members, because the parameters have been moved from by now.
  const std::string text = _message + " at " + _location;
  _what.assign(text.begin(), text.end());
  // what() returns the vector's data as a C string, and a vector adds no terminator itself.
  _what.push_back('\0');
}

void Exception::Print() const {
  std::cerr << "Exception (level " << static_cast<int>(_level) << "): " << _message
            << "\n    thrown by " << _location << std::endl;
}

}  // namespace Exceptions
}  // namespace TAVO
