#ifndef TAVO_EVENT_VIEWER_TESTS_EVTESTSUPPORT_H
#define TAVO_EVENT_VIEWER_TESTS_EVTESTSUPPORT_H

// Helpers of the event-viewer tests: outlines of the HepRep documents the writer produces
// and a sandbox for exports; the rest comes from the shared test support.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "event-viewer/HepRepXMLWriter.h"
#include "testsupport/TestSupport.h"
#include "testsupport/XmlTree.h"

namespace evtest {

namespace fs = std::filesystem;

inline std::string testdata(const std::string& relative) {
  return std::string(TAVO_TESTDATA_DIR) + "/" + relative;
}

using TavoTest::parseXml;
using TavoTest::readFile;
using TavoTest::readLines;
using TavoTest::ScopedEnv;
using TavoTest::TempWorkDir;
using TavoTest::writeLines;
using TavoTest::XmlNode;

inline bool wellFormed(const std::string& path) {
  const std::string command = "xmllint --noout '" + path + "'";
  return std::system(command.c_str()) == 0;
}

// The document as an outline, one element per line, two spaces per level: types,
// instances and primitives by kind (and name), definitions and values by name (and
// value), points by coordinates.
inline void outline(const XmlNode& node, int level, std::string& out) {
  std::string line(static_cast<std::size_t>(2 * level), ' ');
  if (node.name == "type")
    line += "type " + node.attribute("name");
  else if (node.name == "attvalue")
    line += node.attribute("name") + "=" + node.attribute("value");
  else if (node.name == "attdef")
    line += "def " + node.attribute("name");
  else if (node.name == "point")
    line += "point " + node.attribute("x") + " " + node.attribute("y") + " " + node.attribute("z");
  else
    line += node.name;
  out += line + "\n";
  for (const XmlNode& c : node.children) outline(c, level + 1, out);
}

// Outline of the children of the document's root element.
inline std::string outlineOf(const std::string& text) {
  const XmlNode doc = parseXml(text);
  std::string out;
  if (doc.children.empty()) return out;
  for (const XmlNode& c : doc.children[0].children) outline(c, 0, out);
  return out;
}

// Until files whose status changed up to now count as settled for the geometry cache: a
// file's status-change time cannot be set back, so its age can only be waited for.
inline void waitUntilChangesSettle() {
  const auto start = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  while (std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) < start + 3)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// A small detector-geometry document in the writer's own format.
inline void writeDetectorGeometry(const std::string& path) {
  HepRepXMLWriter writer;
  writer.open(path.c_str());
  writer.addType("Detector", 0);
  writer.addInstance();
  writer.addAttValue("DrawAs", "Prism");
  writer.close();
}

// Everything an export reads from its surroundings, pointed into a scratch directory:
// geometry from a fixture, output into <tmp>/out, no viewer configured.
class ExportSandbox {
 public:
  explicit ExportSandbox(const std::string& geometryFixture = "geometry/identity")
      : _geomHome("EV_GEOM_HOME", testdata(geometryFixture)),
        _root("TAVO_ROOT_DIR", nullptr),
        _dest("EV_DEST_DIR", _dir.file("out")),
        _detgeom("EV_DETGEOM_FILE", _dir.file("detgeom.heprep")),
        _java("EV_JAVA_DIR", nullptr),
        _heprapp("EV_HEPRAPP_DIR", nullptr) {
    fs::create_directory(_dir.file("out"));
    writeDetectorGeometry(_dir.file("detgeom.heprep"));
  }

  ExportSandbox(const ExportSandbox&) = delete;
  ExportSandbox& operator=(const ExportSandbox&) = delete;
  // Every HepRep document left behind must parse.
  ~ExportSandbox() {
    std::vector<fs::path> documents{_dir.file("detgeom.heprep")};
    for (const fs::path& d : {fs::path(_dir.file("out")), _dir.path()})
      for (const auto& entry : fs::directory_iterator(d))
        if (entry.is_regular_file() && entry.path().extension() == ".heprep" &&
            entry.path().filename() != "detgeom.heprep")
          documents.push_back(entry.path());
    for (const fs::path& d : documents) EXPECT_TRUE(wellFormed(d.string())) << d;
  }

  const TempWorkDir& dir() const { return _dir; }
  std::string output(int run, int spill, int event) const {
    return _dir.file("out") + "/OSKEEvent_" + std::to_string(run) + "_" + std::to_string(spill) +
           "_" + std::to_string(event) + ".heprep";
  }
  std::vector<std::string> outputs() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(_dir.file("out")))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  TempWorkDir _dir;
  ScopedEnv _geomHome;
  ScopedEnv _root;
  ScopedEnv _dest;
  ScopedEnv _detgeom;
  ScopedEnv _java;
  ScopedEnv _heprapp;
};

}  // namespace evtest

#endif
