#ifndef TAVO_IO_SPAWN_H
#define TAVO_IO_SPAWN_H

#include <string>
#include <vector>

namespace Io {

// How a spawned program ended.
struct SpawnResult {
  // False when posix_spawn failed, with its errno in `error`.
  bool started = false;
  // errno of the failed start or wait; 0 when the program ran and was waited for.
  int error = 0;
  // waitpid's status when it ran.
  int status = 0;

  bool succeeded() const;
  // "exit status 3", "killed by signal 9", or the reason it did not start or was lost.
  std::string describe() const;
};

// Runs args[0] (a path, not looked up on PATH) with `args` as its argument vector and this
// process's environment, no shell in between, and waits for it. Our own buffered output is
// flushed first, so that it comes before the program's.
SpawnResult spawnAndWait(const std::vector<std::string>& args);

}  // namespace Io

#endif
