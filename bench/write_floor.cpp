// The file-writing floors of one spill's export, for bench/export_modes.py:
//
//   tavo_bench_write_floor floor|limit|renamed|linked DETECTOR_GEOMETRY SCRATCH_DIR EVENT_FILE...
//
// floor:   per event, the two files the default mode writes (the data file: the header and
//          the event's lines; then the event file), one write(2) per line;
// limit:   per event, only the event file, with one write(2);
// renamed: as limit, the file made under a temporary name (O_EXCL) and renamed into place,
//          as every event file of the buffered mode must be;
// linked:  as limit, the file made without a name (O_TMPFILE) and linked into place, as the
//          buffered mode does where the file system allows it.
// The event files are read first; the time printed (seconds per event, the mean over the
// files given) covers the writing alone, into SCRATCH_DIR.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::size_t size = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, size));
    text.remove_prefix(size);
  }
  return lines;
}

void writeOrThrow(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) throw std::runtime_error("write failed");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// One write(2) per piece.
void writeFile(const std::string& path, const std::vector<std::string_view>& pieces,
               int flags = O_TRUNC) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  for (const std::string_view piece : pieces) writeOrThrow(fd, piece);
  if (::close(fd) != 0) throw std::runtime_error("cannot close " + path);
}

struct Event {
  std::string output;                   // the event file's bytes
  std::vector<std::string_view> lines;  // its lines
  std::vector<std::string_view> data;   // the data file's lines
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s floor|limit|renamed|linked DETECTOR_GEOMETRY SCRATCH_DIR EVENT_FILE...\n",
                 argv[0]);
    return 2;
  }
  try {
    const std::string mode = argv[1];
    if (mode != "floor" && mode != "limit" && mode != "renamed" && mode != "linked") throw std::runtime_error("unknown mode " + mode);
    const std::string scratch = argv[3];
    // The detector-geometry lines that open every event file; the rest is the event's.
    std::size_t geometryLines = 0;
    for (const std::string_view line : linesOf(readAll(argv[2])))
      if (line.substr(0, 16) != "</heprep:heprep>") ++geometryLines;
    std::vector<Event> events(static_cast<std::size_t>(argc - 4));
    for (std::size_t i = 0; i < events.size(); ++i) {
      Event& e = events[i];
      e.output = readAll(argv[4 + i]);
      e.lines = linesOf(e.output);
      if (e.lines.size() < geometryLines + 3)
        throw std::runtime_error("too short: " + std::string(argv[4 + i]));
      e.data.assign(e.lines.begin(), e.lines.begin() + 3);  // the writer's header
      e.data.insert(e.data.end(), e.lines.begin() + static_cast<long>(geometryLines),
                    e.lines.end());
    }
    const std::string dataFile = scratch + "/data.heprep";
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < events.size(); ++i) {
      const std::string out = scratch + "/event_" + std::to_string(i) + ".heprep";
      if (mode == "floor") {
        writeFile(dataFile, events[i].data);
        writeFile(out, events[i].lines);
      } else if (mode == "limit") {
        writeFile(out, {events[i].output});
      } else if (mode == "linked") {
        const int fd = ::open(scratch.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0) throw std::runtime_error("cannot create an unnamed file in " + scratch);
        writeOrThrow(fd, events[i].output);
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, out.c_str(), AT_SYMLINK_FOLLOW) != 0)
          throw std::runtime_error("cannot link " + out);
        if (::close(fd) != 0) throw std::runtime_error("cannot close " + out);
      } else {
        const std::string temp = scratch + "/.event_" + std::to_string(i) + ".heprep.tmp.a0000000";
        writeFile(temp, {events[i].output}, O_EXCL);
        if (::rename(temp.c_str(), out.c_str()) != 0) throw std::runtime_error("cannot rename");
      }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.9g\n", seconds / static_cast<double>(events.size()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
