#ifndef TAVO_BASE_STATUS_H
#define TAVO_BASE_STATUS_H

#include <string>
#include <utility>

namespace TAVO {

// How an operation that may fail went: ok, or failed with a reason. The reason is the
// part of a message that says why ("No such file or directory", "the file is empty"); the
// caller that knows the file or the event builds the message around it. Failures that
// are expected of outside input or of the system come back as a Status; exceptions stay
// for what the interfaces name as thrown.
class Status {
 public:
  // What kind of failure, where a caller acts on it: the input could not be reached, or it
  // was reached and is refused; everything else is plain failed.
  enum class Kind { ok, failed, cannotOpen, refused };

  // Ok.
  Status() = default;
  static Status Failed(std::string reason, Kind kind = Kind::failed) {
    return Status(kind == Kind::ok ? Kind::failed : kind, std::move(reason));
  }

  explicit operator bool() const { return _kind == Kind::ok; }
  bool ok() const { return _kind == Kind::ok; }
  Kind kind() const { return _kind; }
  // Why it failed; empty when ok.
  const std::string& reason() const { return _reason; }

 private:
  Status(Kind kind, std::string reason) : _kind(kind), _reason(std::move(reason)) {}

  Kind _kind = Kind::ok;
  std::string _reason;
};

}  // namespace TAVO

#endif
