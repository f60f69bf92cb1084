#ifndef TAVO_FRAMEWORK_EXCEPTION_H
#define TAVO_FRAMEWORK_EXCEPTION_H

#include <exception>
#include <string>
#include <vector>

namespace TAVO {
namespace Exceptions {

enum exceptionLevel { recoverable = 0, nonRecoverable = 1 };

// The framework's general exception: a level, a message and the operation that threw.
class Exception : public std::exception {
 public:
  Exception(exceptionLevel level, std::string message, std::string location);
  Exception(const Exception& other) = default;
  Exception& operator=(const Exception& other) = default;
  ~Exception() override = default;

  const char* what() const noexcept override { return _what.data(); }

  // Reports the exception on standard error.
  void Print() const;

  std::string GetMessage() const { return _message; }
  std::string GetLocation() const { return _location; }
  std::string GetStackTrace() const { return _stacktrace; }
  exceptionLevel GetErrorLevel() const { return _level; }

 private:
  std::string _message;
  std::string _location;
  std::string _stacktrace;
  std::vector<char> _what;
  exceptionLevel _level;
};

}  // namespace Exceptions
}  // namespace TAVO

#endif
