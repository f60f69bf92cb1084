/*
 * Runs a program through posix_spawn and blocks until it has ended. The result holds either an
 * errno or the raw wait status, so its methods test error before they decode status.
 */
#include "io/Spawn.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

extern char** environ;

namespace Io {

bool SpawnResult::succeeded() const {
  return error == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string SpawnResult::describe() const {
  if (error != 0) return std::strerror(error);
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "stopped";
}

SpawnResult spawnAndWait(const std::vector<std::string>& args) {
  SpawnResult result;
  if (args.empty()) {
    result.error = EINVAL;
    return result;
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // The pointers borrow the strings of args, which outlive the call; the null entry after them
  // ends the vector.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  pid_t pid = 0;
  // posix_spawn returns its error number instead of setting errno.
  result.error = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (result.error != 0) return result;
  result.started = true;
  // A signal can interrupt the wait while the child still runs, so EINTR waits again; any other
  // failure leaves started true with error set.
  while (::waitpid(pid, &result.status, 0) < 0) {
    if (errno != EINTR) {
      result.error = errno;
      break;
    }
  }
  return result;
}

}  // namespace Io
