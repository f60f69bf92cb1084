#ifndef TAVO_IO_SCOPEEXIT_H
#define TAVO_IO_SCOPEEXIT_H

#include <utility>

namespace Io {

// Runs `action` when the scope ends, on every path, unless dismiss() was called first.
template <typename Action>
class ScopeExit {
 public:
  explicit ScopeExit(Action action) : _action(std::move(action)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() {
    if (_armed) _action();
  }
  void dismiss() { _armed = false; }

 private:
  Action _action;
  bool _armed = true;
};

}  // namespace Io

#endif
