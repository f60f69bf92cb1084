#ifndef TAVO_BASE_PYTHONERRORPENDING_H
#define TAVO_BASE_PYTHONERRORPENDING_H

#include <exception>

namespace TAVO {

// Thrown where a Python exception is set and must reach the caller as it is (a
// KeyboardInterrupt), not be replaced by an error of this module.
class PythonErrorPending : public std::exception {
 public:
  const char* what() const noexcept override { return "a Python exception is pending"; }
};

}  // namespace TAVO

#endif
