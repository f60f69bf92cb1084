// What writing a run's event files alone costs, for bench/runner_bench.py:
//
//   tavo_bench_directory_floor PROCESSES FILES BYTES SCRATCH_DIR one|separate
//
// PROCESSES processes at once write FILES files of BYTES bytes between them, each file made
// without a name (O_TMPFILE), written with one write(2) and linked into place, as the
// buffered export does: into one directory (as one run's workers do) or into a directory
// per process. The file system adds one name to a directory at a time, so the first is the
// floor of any run that writes its event files into one output directory. Prints the wall
// time in seconds; SCRATCH_DIR is left empty.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

int writeFiles(const std::string& dir, int process, long first, long count,
               const std::string& bytes) {
  for (long i = first; i < first + count; ++i) {
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return 1;
    const bool written =
        ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const std::string name =
        dir + "/OSKEEvent_1_" + std::to_string(process) + "_" + std::to_string(i) + ".heprep";
    const bool linked =
        written && ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    ::close(fd);
    if (!linked) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: tavo_bench_directory_floor PROCESSES FILES BYTES SCRATCH_DIR "
                 "one|separate\n");
    return 2;
  }
  const int processes = std::atoi(argv[1]);
  const long files = std::atol(argv[2]);
  const std::string bytes(static_cast<std::size_t>(std::atol(argv[3])), 'x');
  const std::filesystem::path scratch = argv[4];
  const bool one = std::string(argv[5]) == "one";
  if (processes < 1 || files < processes) {
    std::fprintf(stderr, "tavo_bench_directory_floor: need 1 <= PROCESSES <= FILES\n");
    return 2;
  }
  std::vector<std::string> dirs;
  for (int p = 0; p < (one ? 1 : processes); ++p) {
    dirs.push_back((scratch / ("d" + std::to_string(p))).string());
    std::filesystem::create_directories(dirs.back());
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    const long first = files * p / processes;
    const long count = files * (p + 1) / processes - first;
    const pid_t pid = ::fork();
    if (pid == 0) _exit(writeFiles(dirs[one ? 0 : p], p, first, count, bytes));
    if (pid < 0) return 1;
    children.push_back(pid);
  }
  int failed = 0;
  for (const pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  }
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  for (const auto& dir : dirs) std::filesystem::remove_all(dir);
  if (failed) {
    std::fprintf(stderr, "tavo_bench_directory_floor: a writer failed in %s\n", scratch.c_str());
    return 1;
  }
  std::printf("%.4f\n", wall.count());
  return 0;
}
