// Building a web-display site from event files, per event, in rounds that interleave
//   build   WebSiteBuilder::Build over the directory (what `tavo_look web DIR` does)
//   read    the HepRep reader alone over the same files (and, timed apart, the conversion of
//           each scene to event data)
//   floor   reading every input file and writing files of the same sizes as the site's
//           (the least any converter has to do: the bytes in and the bytes out)
// and reports min, median and max of each and of the ratios build/floor and build/read.
//
//   tavo_bench_web DIR [EVENTS [ROUNDS]]
// DIR holds OSKEEvent_*.heprep files (e.g. out/events of ./run-sample); they are linked round
// robin under EVENTS names (default 1000, ten events a spill) for the site.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "display/EventFileName.h"
#include "display/HepRepReader.h"
#include "display/PhoenixEventWriter.h"
#include "display/WebSiteBuilder.h"

namespace fs = std::filesystem;

namespace {

double seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string slurp(const fs::path& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[1 << 16];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(fd);
  return text;
}

void spit(const fs::path& path, const char* data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

struct Stats {
  double min, median, max;
};

Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tavo_bench_web DIR [EVENTS [ROUNDS]]\n");
    return 2;
  }
  const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
  std::vector<fs::path> sources;
  for (const auto& entry : fs::directory_iterator(argv[1])) {
    if (Display::EventFileName::Parse(entry.path().string())) sources.push_back(entry.path());
  }
  if (sources.empty()) {
    std::fprintf(stderr, "tavo_bench_web: no event files in %s (./run-sample writes some)\n",
                 argv[1]);
    return 2;
  }
  std::sort(sources.begin(), sources.end());
  std::string base = (fs::temp_directory_path() / "tavo_bench_web.XXXXXX").string();
  if (!::mkdtemp(base.data())) return 1;
  const fs::path dir = fs::path(base) / "events";
  fs::create_directory(dir);
  std::vector<fs::path> files;
  for (int i = 0; i < count; ++i) {
    files.push_back(dir / ("OSKEEvent_7_" + std::to_string(i / 10 + 1) + "_" +
                           std::to_string(i % 10) + ".heprep"));
    std::error_code ec;
    fs::create_hard_link(sources[i % sources.size()], files.back(), ec);
    if (ec) fs::copy_file(sources[i % sources.size()], files.back());
  }
  const fs::path site = fs::path(base) / "site";
  const fs::path floorDir = fs::path(base) / "floor";
  const Display::WebSiteBuilder builder(Display::WebAssets::InCheckout(TAVO_SOURCE_DIR));
  const double events = static_cast<double>(files.size());

  std::vector<double> build, read, convert, floor, toFloor, toRead;
  std::vector<std::pair<fs::path, std::uintmax_t>> outputs;  // the site's files and sizes
  std::uintmax_t inBytes = 0, outBytes = 0;
  for (int r = 0; r < rounds; ++r) {
    fs::remove_all(site);
    auto start = std::chrono::steady_clock::now();
    builder.Build({dir.string()}, "", site);
    build.push_back(seconds(start) / events);

    if (outputs.empty()) {
      for (const auto& entry : fs::recursive_directory_iterator(site)) {
        if (entry.is_regular_file()) {
          outputs.emplace_back(fs::relative(entry.path(), site), entry.file_size());
          outBytes += entry.file_size();
        }
      }
      for (const fs::path& f : files) inBytes += fs::file_size(f);
    }

    double reading = 0, converting = 0;
    std::size_t bytes = 0;
    std::string json;
    for (const fs::path& f : files) {
      start = std::chrono::steady_clock::now();
      const Display::Scene scene = Display::HepRepReader::Read(f.string());
      reading += seconds(start);
      start = std::chrono::steady_clock::now();
      json.clear();
      Display::PhoenixEventWriter::AppendEvent(scene, {7, 1, 0}, json);
      converting += seconds(start);
      bytes += json.size();
    }
    read.push_back(reading / events);
    convert.push_back(converting / events);
    if (bytes == 0) return 1;

    fs::remove_all(floorDir);
    start = std::chrono::steady_clock::now();
    std::string last;
    for (const fs::path& f : files) last = slurp(f);
    const std::string filler(std::max<std::uintmax_t>(last.size(), 1 << 20), 'x');
    for (const auto& [relative, size] : outputs) {
      fs::create_directories((floorDir / relative).parent_path());
      std::string chunk;
      const fs::path target = floorDir / relative;
      if (size <= filler.size()) {
        spit(target, filler.data(), size);
      } else {
        chunk.assign(size, 'x');
        spit(target, chunk.data(), size);
      }
    }
    floor.push_back(seconds(start) / events);
    toFloor.push_back(build.back() / floor.back());
    toRead.push_back(build.back() / read.back());
  }
  fs::remove_all(base);

  const auto show = [](const char* name, const Stats& s, double scale, const char* unit) {
    std::printf("  %-22s min %8.1f  median %8.1f  max %8.1f %s\n", name, s.min * scale,
                s.median * scale, s.max * scale, unit);
  };
  std::printf("Web site of %zu events (%.1f MB in, %.1f MB out in %zu files), %d rounds\n",
              files.size(), inBytes / 1e6, outBytes / 1e6, outputs.size(), rounds);
  show("build per event", stats(build), 1e6, "us  (goal < 1000 us)");
  show("reader alone", stats(read), 1e6, "us");
  show("event data alone", stats(convert), 1e6, "us  (scene to JSON text)");
  show("floor (bytes in, out)", stats(floor), 1e6, "us");
  show("build / floor", stats(toFloor), 1, "");
  show("build / reader", stats(toRead), 1, "");
  return 0;
}
