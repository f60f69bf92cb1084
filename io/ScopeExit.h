#ifndef TAVO_IO_SCOPEEXIT_H
#define TAVO_IO_SCOPEEXIT_H

#include <utility>

namespace Io {

// Runs `action` when the scope ends, on every path, unless dismiss() was called first.
template <typename Action>
class ScopeExit {
 public:
  explicit ScopeExit(Action action) : action_(std::move(action)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() {
    if (armed_) action_();
  }
  void dismiss() { armed_ = false; }

 private:
  Action action_;
  bool armed_ = true;
};

}  // namespace Io

#endif
