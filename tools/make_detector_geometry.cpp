// Writes the detector-geometry HepRep document that every exported event is joined behind: one
// outline per module of the geometry tree, in the global frame.
//
//   make_detector_geometry PARENT_GEOMETRY_FILE OUTPUT_FILE
//
// Shapes come from a module's Dimensions (mm): X Y Z with Z not 0 is a box of those full widths
// centred on the module; X Y 0 is a cylinder of radius X and length Y along the module's z axis
// (the trackers, whose length is their Y); all zero draws nothing.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "event-viewer/HepRepXMLWriter.h"
#include "framework/Exception.h"
#include "framework/Geometry.h"
#include "framework/OskeModule.h"
#include "io/AtomicFile.h"
#include "tools/OptionParser.h"
#include "tools/ToolSupport.h"

namespace {

using TAVO::Geometry::kPi;
constexpr int kCircleSegments = 36;

struct Point {
  double x, y, z;
};

struct Colour {
  double red, green, blue;
};

// Colour of a detector, chosen by the name of the module placed in the root.
Colour colourOf(const std::string& topName) {
  if (topName.rfind("TOF", 0) == 0) return {0.4, 0.6, 1.0};
  if (topName.rfind("Tracker", 0) == 0) return {0.2, 0.8, 0.2};
  return {0.7, 0.7, 0.7};
}

// The writer copies names verbatim into the XML, so the type name must already be XML text.
std::string typeName(std::string name) {
  const std::string suffix = ".dat";
  if (name.size() > suffix.size() &&
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
    name.erase(name.size() - suffix.size());
  std::string out;
  for (const char c : name) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default: {
        const auto u = static_cast<unsigned char>(c);
        out.push_back(u >= 0x20 && u < 0x7f ? c : '_');
      }
    }
  }
  return out;
}

// Rounding noise (sin(pi) * r, -0) would only clutter the file.
double clean(double v) {
  return std::fabs(v) < 1e-9 ? 0.0 : v;
}

class OutlineWriter {
 public:
  explicit OutlineWriter(HepRepXMLWriter& writer) : _writer(writer) {}

  void module(const OskeModule& m, int depth, const Colour& colour) {
    _writer.addType(typeName(m.name()).c_str(), depth);
    _writer.addInstance();
    _writer.addAttValue("DrawAs", "Line");
    _writer.addAttValue("LineColor", colour.red, colour.green, colour.blue);
    _module = &m;
    _rotation = m.globalRotation();
    const TAVO::ThreeVector d = m.dimensions();
    if (d.z() != 0.0)
      box(d.x() / 2, d.y() / 2, d.z() / 2);
    else if (d.x() != 0.0)
      cylinder(d.x(), d.y() / 2);
    for (int i = 0; i < m.numberOfDaughters(); ++i) module(*m.daughter(i), depth + 1, colour);
  }

 private:
  // Two face loops and the four edges joining them.
  void box(double hx, double hy, double hz) {
    const std::array<Point, 4> corners{{{-hx, -hy, 0}, {hx, -hy, 0}, {hx, hy, 0}, {-hx, hy, 0}}};
    for (const double z : {-hz, hz}) {
      _writer.addPrimitive();
      for (int i = 0; i <= 4; ++i) point({corners[i % 4].x, corners[i % 4].y, z});
    }
    for (const Point& c : corners) {
      _writer.addPrimitive();
      point({c.x, c.y, -hz});
      point({c.x, c.y, hz});
    }
  }

  // End circles and four lines along the axis; a flat one is a single circle.
  void cylinder(double r, double hl) {
    const std::vector<double> ends =
        hl != 0.0 ? std::vector<double>{-hl, hl} : std::vector<double>{0.0};
    for (const double z : ends) {
      _writer.addPrimitive();
      for (int k = 0; k <= kCircleSegments; ++k) {
        const double a = 2 * kPi * (k % kCircleSegments) / kCircleSegments;
        point({r * std::cos(a), r * std::sin(a), z});
      }
    }
    if (hl == 0.0) return;
    for (int q = 0; q < 4; ++q) {
      const double a = kPi / 2 * q;
      _writer.addPrimitive();
      point({r * std::cos(a), r * std::sin(a), -hl});
      point({r * std::cos(a), r * std::sin(a), hl});
    }
  }

  void point(const Point& local) {
    const std::array<double, 9>& r = _rotation;
    const TAVO::ThreeVector o = _module->globalPosition();
    _writer.addPoint(clean(o.x() + r[0] * local.x + r[1] * local.y + r[2] * local.z),
                     clean(o.y() + r[3] * local.x + r[4] * local.y + r[5] * local.z),
                     clean(o.z() + r[6] * local.x + r[7] * local.y + r[8] * local.z));
  }

  HepRepXMLWriter& _writer;
  const OskeModule* _module = nullptr;
  std::array<double, 9> _rotation{};
};

int depthOf(const OskeModule& m) {
  int deepest = 0;
  for (int i = 0; i < m.numberOfDaughters(); ++i)
    deepest = std::max(deepest, 1 + depthOf(*m.daughter(i)));
  return deepest;
}

void usage(std::ostream& out, const char* program) {
  out << "usage: " << program << " PARENT_GEOMETRY_FILE OUTPUT_FILE\n"
      << "Writes the detector outlines of the geometry tree read from PARENT_GEOMETRY_FILE\n"
      << "as a HepRep document to OUTPUT_FILE, renamed into place when complete.\n"
      << "       " << program << " --help | --version\n";
}

// The document of the outlines of every module below the root, in memory.
std::string outlineDocument(const OskeModule& root) {
  HepRepXMLWriter writer;
  writer.openInMemory();
  writer.addType("Detector", 0);
  writer.addInstance();
  writer.addAttValue("DrawAs", "Line");
  OutlineWriter outlines(writer);
  for (int i = 0; i < root.numberOfDaughters(); ++i) {
    const OskeModule& top = *root.daughter(i);
    outlines.module(top, 1, colourOf(top.name()));
  }
  writer.close();
  return writer.takeDocument();
}

}  // namespace

int main(int argc, char** argv) {
  const char* program = argc > 0 ? argv[0] : "make_detector_geometry";
  bool help = false, version = false;
  std::vector<std::string> operands;
  try {
    operands = TavoTools::parseOptions(
        std::vector<std::string>(argv + std::min(argc, 1), argv + argc),
        {{nullptr, "help", 'h', nullptr, "this text",
          [&help](const std::string&, const std::string&) { help = true; }},
         {nullptr, "version", 0, nullptr, "the version",
          [&version](const std::string&, const std::string&) { version = true; }}},
        [&] { return help || version; });
  } catch (const TavoTools::UsageError& e) {
    std::cerr << program << ": " << e.what() << "\n";
    usage(std::cerr, program);
    return 2;
  }
  if (version) {
    TavoTools::printVersion(std::cout, "make_detector_geometry");
    return 0;
  }
  if (help) {
    usage(std::cout, program);
    return 0;
  }
  if (operands.size() != 2 || operands[0].empty() || operands[1].empty()) {
    usage(std::cerr, program);
    return 2;
  }
  const std::string& geometryFile = operands[0];
  const std::string& outputFile = operands[1];

  try {
    const OskeModule root(geometryFile);
    // The writer nests at most 50 types; "Detector" takes the first.
    if (depthOf(root) > HepRepXMLWriter::maxDepth - 1) {
      std::cerr << program << ": " << geometryFile << ": modules nested deeper than "
                << HepRepXMLWriter::maxDepth - 1 << " levels cannot be written\n";
      return 1;
    }
    // A failure never leaves a truncated document in place of a good one.
    Io::AtomicFile out(outputFile);
    if (!out.write(outlineDocument(root)) || !out.commit()) {
      std::cerr << program << ": cannot write " << outputFile << ": " << out.errorText() << "\n";
      return 1;
    }
  } catch (const TAVO::Exceptions::Exception& e) {
    std::cerr << program << ": " << e.GetMessage() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << program << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
