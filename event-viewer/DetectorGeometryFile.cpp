#include "event-viewer/DetectorGeometryFile.h"

#include <utility>

#include <pugixml.hpp>

#include "io/ReadFile.h"

namespace EventViewer {

namespace {

constexpr std::string_view kRoot = "heprep:heprep";
constexpr std::string_view kClosingRoot = "</heprep:heprep>";

}  // namespace

std::string DetectorGeometryFile::check(std::string_view text) {
  if (text.empty()) return "the file is empty";
  if (text.find('\0') != std::string_view::npos) return "it holds NUL bytes: not an XML text";
  pugi::xml_document document;
  const pugi::xml_parse_result parsed =
      document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    return std::string("not well-formed XML: ") + parsed.description() + " at byte " +
           std::to_string(parsed.offset);
  }
  const std::string_view root = document.document_element().name();
  if (root != kRoot) {
    return "its root element is <" + std::string(root.substr(0, 64)) + ">, not <" +
           std::string(kRoot) + ">";
  }
  // The join drops every line that begins with the closing root tag and appends the
  // event's types and a closing root line: that must give a document again.
  std::string joined;
  joined.reserve(text.size() + kClosingRoot.size() + 1);
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    const std::string_view line =
        rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
    if (line.substr(0, kClosingRoot.size()) != kClosingRoot) joined += line;
    rest.remove_prefix(line.size());
  }
  if (!joined.empty() && joined.back() != '\n') joined += '\n';
  joined += kClosingRoot;
  joined += '\n';
  pugi::xml_document rejoined;
  if (!rejoined.load_buffer(joined.data(), joined.size(), pugi::parse_default,
                            pugi::encoding_utf8) ||
      std::string_view(rejoined.document_element().name()) != kRoot)
    return "its closing </heprep:heprep> does not begin a line, so no event can be joined to it";
  return "";
}

DetectorGeometryFile::Result DetectorGeometryFile::read(const std::string& path, std::string& text,
                                                        std::string& reason) {
  text.clear();
  reason.clear();
  Io::ReadResult file = Io::readFile(path, maxSize, "a detector-geometry document");
  if (!file.ok()) {
    reason = std::move(file.reason);
    return file.status == Io::ReadResult::Status::cannotOpen ? Result::cannotOpen : Result::refused;
  }
  text = std::move(file.text);

  reason = check(text);
  if (!reason.empty()) {
    text.clear();
    return Result::refused;
  }
  return Result::ok;
}

}  // namespace EventViewer
