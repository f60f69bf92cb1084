#ifndef TAVO_EVENT_VIEWER_TESTS_EVTESTSUPPORT_H
#define TAVO_EVENT_VIEWER_TESTS_EVTESTSUPPORT_H

// Helpers shared by the event-viewer tests: a scratch working directory, environment
// variables set for one test, file reading and a small reader for the HepRep documents
// the writer produces.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "event-viewer/HepRepXMLWriter.h"

namespace evtest {

namespace fs = std::filesystem;

inline std::string testdata(const std::string& relative) {
  return std::string(TAVO_TESTDATA_DIR) + "/" + relative;
}

// Sets (or, with a null value, unsets) a variable and puts the old state back.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value) : _name(std::move(name)) {
    if (const char* old = std::getenv(_name.c_str())) _old = old;
    if (value)
      ::setenv(_name.c_str(), value, 1);
    else
      ::unsetenv(_name.c_str());
  }
  ScopedEnv(std::string name, const std::string& value)
      : ScopedEnv(std::move(name), value.c_str()) {}
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (_old)
      ::setenv(_name.c_str(), _old->c_str(), 1);
    else
      ::unsetenv(_name.c_str());
  }

 private:
  std::string _name;
  std::optional<std::string> _old;
};

// A fresh directory that is the working directory while the object lives.
class TempWorkDir {
 public:
  TempWorkDir() : _previous(fs::current_path()) {
    std::string pattern = (fs::temp_directory_path() / "ev-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    _path = pattern;
    fs::current_path(_path);
  }
  TempWorkDir(const TempWorkDir&) = delete;
  TempWorkDir& operator=(const TempWorkDir&) = delete;
  ~TempWorkDir() {
    std::error_code ec;
    fs::current_path(_previous, ec);
    fs::remove_all(_path, ec);
  }
  const fs::path& path() const { return _path; }
  std::string file(const std::string& name) const { return (_path / name).string(); }

 private:
  fs::path _previous;
  fs::path _path;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline void writeLines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path);
  for (const std::string& line : lines) out << line << "\n";
}

inline bool wellFormed(const std::string& path) {
  const std::string command = "xmllint --noout '" + path + "'";
  return std::system(command.c_str()) == 0;
}

// One element of a parsed document; `name` without its namespace prefix.
struct XmlNode {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<XmlNode> children;

  std::string attribute(const std::string& key) const {
    for (const auto& a : attributes)
      if (a.first == key) return a.second;
    return "<none:" + key + ">";
  }
  std::vector<const XmlNode*> all(const std::string& childName) const {
    std::vector<const XmlNode*> out;
    for (const XmlNode& c : children)
      if (c.name == childName) out.push_back(&c);
    return out;
  }
};

// Reads the element structure of a document (declaration and text content skipped).
// Good enough for the writer's output, whose well-formedness xmllint checks.
inline XmlNode parseXml(const std::string& text) {
  XmlNode document;
  document.name = "#document";
  std::vector<XmlNode*> open{&document};
  std::size_t pos = 0;
  while ((pos = text.find('<', pos)) != std::string::npos) {
    const std::size_t end = text.find('>', pos);
    if (end == std::string::npos) break;
    std::string tag = text.substr(pos + 1, end - pos - 1);
    pos = end + 1;
    if (tag.empty() || tag[0] == '?' || tag[0] == '!') continue;
    if (tag[0] == '/') {
      if (open.size() > 1) open.pop_back();
      continue;
    }
    const bool selfClosing = tag.back() == '/';
    if (selfClosing) tag.pop_back();
    XmlNode node;
    std::size_t i = 0;
    while (i < tag.size() && !std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
    node.name = tag.substr(0, i);
    if (const std::size_t colon = node.name.find(':'); colon != std::string::npos)
      node.name.erase(0, colon + 1);
    while (i < tag.size()) {
      while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
      const std::size_t eq = tag.find('=', i);
      if (eq == std::string::npos) break;
      const std::string key = tag.substr(i, eq - i);
      const std::size_t q1 = tag.find('"', eq);
      const std::size_t q2 = tag.find('"', q1 + 1);
      node.attributes.emplace_back(key, tag.substr(q1 + 1, q2 - q1 - 1));
      i = q2 + 1;
    }
    open.back()->children.push_back(std::move(node));
    if (!selfClosing) open.push_back(&open.back()->children.back());
  }
  return document;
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
