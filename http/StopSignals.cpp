/*
 * Blocks SIGINT and SIGTERM in the calling thread and opens a signalfd that turns readable when
 * one arrives.
 */
#include "http/StopSignals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace Http {

namespace {

sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

StopSignals::StopSignals() {
  // The mask and the descriptor share one set: an unblocked signal would take its default action
  // instead.
  const sigset_t set = stopSet();
  ::signal(SIGPIPE, SIG_IGN);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd_ < 0) {
    throw std::runtime_error(std::string("cannot wait for Ctrl-C: signalfd: ") +
                             std::strerror(errno));
  }
}

StopSignals::~StopSignals() {
  ::close(fd_);
}

}  // namespace Http
