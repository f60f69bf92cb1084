#ifndef TAVO_HTTP_STOPSIGNALS_H
#define TAVO_HTTP_STOPSIGNALS_H

namespace Http {

// SIGINT and SIGTERM as a readable descriptor instead of a handler: made before any thread,
// so that every thread inherits the blocked mask and the signals wait for the one poll() that
// asks for them. SIGPIPE is ignored: a client that goes away is a failed send, not a death.
// The signals stay blocked afterwards: one that came while stopping must not kill the process
// on its way out.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace Http

#endif
