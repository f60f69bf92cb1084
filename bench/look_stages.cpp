// Reading and drawing one HepRep event file, and what bounds it from below:
//   BM_Floor           the bytes in and out: the file read into memory, a picture's worth
//                      of bytes written to memory (nothing can do less)
//   BM_ParseOnly       the XML parser alone over the same text (the best a reader built on
//                      a DOM parser could do)
//   BM_Read            HepRepReader::Read: file to scene
//   BM_Render          SvgRenderer::Render: scene to SVG text
//   BM_Thumbnail       SvgRenderer::RenderThumbnail: scene to the contact sheet's picture
//   BM_ReadAndRender   all, the file to the texts of both pictures (tavo_look svg --thumbnails)
//
//   tavo_bench_look FILE.heprep [benchmark options]

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include <pugixml.hpp>

#include "display/HepRepReader.h"
#include "display/SvgRenderer.h"

namespace {

std::string eventFile;

// As the reader reads: one read() into a string of the file's size.
std::string slurp(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  ::fstat(fd, &info);
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  text.resize(done);
  return text;
}

std::size_t pictureBytes() {
  static const std::size_t bytes =
      Display::SvgRenderer::Render(Display::HepRepReader::Read(eventFile)).svg.size();
  return bytes;
}

void BM_Floor(benchmark::State& state) {
  const std::size_t out = pictureBytes();
  for (auto _ : state) {
    std::string text = slurp(eventFile);
    std::string picture(out, '\0');
    std::memcpy(picture.data(), text.data(), std::min(out, text.size()));
    benchmark::DoNotOptimize(picture.data());
  }
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMicrosecond);

void BM_ParseOnly(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = slurp(eventFile);
    pugi::xml_document document;
    benchmark::DoNotOptimize(document.load_buffer_inplace(
        text.data(), text.size(), pugi::parse_minimal | pugi::parse_escapes));
  }
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMicrosecond);

void BM_Read(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Display::HepRepReader::Read(eventFile));
}
BENCHMARK(BM_Read)->Unit(benchmark::kMicrosecond);

void BM_Render(benchmark::State& state) {
  const Display::Scene scene = Display::HepRepReader::Read(eventFile);
  for (auto _ : state) benchmark::DoNotOptimize(Display::SvgRenderer::Render(scene));
}
BENCHMARK(BM_Render)->Unit(benchmark::kMicrosecond);

void BM_Thumbnail(benchmark::State& state) {
  const Display::Scene scene = Display::HepRepReader::Read(eventFile);
  for (auto _ : state) benchmark::DoNotOptimize(Display::SvgRenderer::RenderThumbnail(scene));
}
BENCHMARK(BM_Thumbnail)->Unit(benchmark::kMicrosecond);

void BM_ReadAndRender(benchmark::State& state) {
  for (auto _ : state) {
    const Display::Scene scene = Display::HepRepReader::Read(eventFile);
    benchmark::DoNotOptimize(Display::SvgRenderer::Render(scene));
    benchmark::DoNotOptimize(Display::SvgRenderer::RenderThumbnail(scene));
  }
}
BENCHMARK(BM_ReadAndRender)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 2) {
    std::cerr << "usage: tavo_bench_look FILE.heprep [benchmark options]\n";
    return 2;
  }
  eventFile = argv[1];
  try {
    Display::HepRepReader::Read(eventFile);
  } catch (const std::exception& error) {
    std::cerr << "tavo_bench_look: " << error.what() << "\n";
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
