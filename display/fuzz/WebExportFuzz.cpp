// Any bytes: for every scene the reader gives, the event data is strict JSON in valid UTF-8
// whose positions are finite three-number lists, and every OBJ part's segments join vertices
// it defines.
#include <json/json.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "display/HepRepReader.h"
#include "display/ObjGeometryWriter.h"
#include "display/PhoenixEventWriter.h"
#include "display/Utf8Text.h"

namespace {

// Says which check failed before the fuzzer's abort.
#define require(ok)                                                      \
  do {                                                                   \
    if (!(ok)) {                                                         \
      std::fprintf(stderr, "WebExportFuzz.cpp:%d: %s\n", __LINE__, #ok); \
      std::abort();                                                      \
    }                                                                    \
  } while (false)

// A position is exactly three numbers, each finite and within kMaxCoordinate either way.
// isNumeric() has to come first, because asDouble() throws on a value such as an array.
void checkPosition(const Json::Value& p) {
  require(p.isArray() && p.size() == 3);
  for (const Json::Value& v : p) {
    require(v.isNumeric() && std::isfinite(v.asDouble()) &&
            std::fabs(v.asDouble()) <= Display::kMaxCoordinate);
  }
}

// Reads the part line by line and keeps a running count of vertices, so a segment may only name
// vertices defined above it. OBJ indices start at 1: after two "v" lines "l 1 2" passes, while "l
// 0 1" and "l 2 3" abort.
void checkObj(const std::string& obj) {
  std::istringstream lines(obj);
  std::string line;
  std::size_t vertices = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "v") {
      double x, y, z;
      require(static_cast<bool>(fields >> x >> y >> z) && std::isfinite(x) && std::isfinite(y) &&
              std::isfinite(z));
      ++vertices;
    } else if (kind == "l") {
      std::size_t a = 0, b = 0;
      require(static_cast<bool>(fields >> a >> b) && a >= 1 && b >= 1 && a <= vertices &&
              b <= vertices);
    } else {
      // Object names are the only other lines allowed; an empty line leaves kind empty and aborts
      // here too.
      require(kind == "o");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Display::Scene scene;
  try {
    scene = Display::HepRepReader::Parse(text, "fuzz.heprep");
  } catch (const Display::ReadError&) {
    return 0;
  }
  std::string json;
  // The event is appended to the string, which starts empty, so it must be a whole JSON document
  // by itself.
  Display::PhoenixEventWriter::AppendEvent(scene, {1, 2, 3}, json);
  require(Display::Utf8Text::IsClean(json));
  Json::CharReaderBuilder builder;
  // Strict mode also refuses comments, repeated keys and anything after the root value, which the
  // default settings let through.
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value event;
  std::string errors;
  if (!reader->parse(json.data(), json.data() + json.size(), &event, &errors)) {
    std::fprintf(stderr, "%s\n%s\n", errors.c_str(), json.c_str());
    std::abort();
  }
  // A type the event lacks reads as null, and a loop over null runs zero times, so a scene without
  // tracks or hits passes.
  for (const char* type : {"Tracks", "Hits"}) {
    for (const Json::Value& objects : event[type]) {
      for (const Json::Value& o : objects) {
        // A hit has one position; a track has a list of them that must not be empty.
        if (std::string(type) == "Hits") {
          checkPosition(o["pos"]);
        } else {
          require(o["pos"].isArray() && o["pos"].size() > 0);
          for (const Json::Value& p : o["pos"]) checkPosition(p);
        }
      }
    }
  }
  Display::Bounds bounds;
  // Vertices are counted afresh for each part, so its indices must start at 1 again.
  for (const auto& part : Display::ObjGeometryWriter::Parts(scene, false, bounds)) {
    checkObj(part.obj);
  }
  return 0;
}
