/*
 * Opens a detector-geometry document, reads it whole and decides whether an event can be joined to
 * it. The constructor opens the file and checks its kind and size, ReadText() reads through that
 * same descriptor, and ReadDocument() adds check() on the content. Their outcome is kept in
 * _state, and once that has failed, later reads return it without touching the file. check() tries
 * the join itself with LinesBeforeEvent(), so the two must keep the same idea of which lines are
 * dropped.
 */
#include "event-viewer/DetectorGeometryFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <pugixml.hpp>

#include "io/ReadFile.h"

namespace EventViewer {

namespace {

using Kind = TAVO::Status::Kind;

constexpr std::string_view kRoot = "heprep:heprep";
constexpr std::string_view kClosingRoot = "</heprep:heprep>";

}  // namespace

DetectorGeometryFile::DetectorGeometryFile(const std::string& path) {
  // Non-blocking, so that a FIFO without a writer cannot hold the export at the open.
  _fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (_fd < 0) {
    failed(Kind::cannotOpen, std::strerror(errno));
    return;
  }
  // The checks use the open descriptor, not the path, so they describe the very file that is read
  // later even if the path is replaced meanwhile. The kind comes before the size, because st_size
  // says nothing useful about a FIFO or a device.
  if (::fstat(_fd, &_status) != 0) {
    failed(Kind::cannotOpen, std::strerror(errno));
  } else if (!S_ISREG(_status.st_mode)) {
    failed(Kind::refused, Io::fileKind(_status.st_mode) + ", not a regular file");
  } else if (static_cast<unsigned long long>(_status.st_size) > maxSize) {
    failed(Kind::refused, "larger (" + std::to_string(_status.st_size) + " bytes) than the " +
                              std::to_string(maxSize >> 20) +
                              " MiB a detector-geometry document may have");
  }
}

DetectorGeometryFile::~DetectorGeometryFile() {
  if (_fd >= 0) ::close(_fd);
}

const TAVO::Status& DetectorGeometryFile::failed(Kind kind, std::string reason) {
  _state = TAVO::Status::Failed(std::move(reason), kind);
  return _state;
}

const TAVO::Status& DetectorGeometryFile::ReadText(std::string& text) {
  text.clear();
  if (!_state) return _state;
  // One byte more than the size, to see a file that grows while it is read.
  text.resize(static_cast<std::size_t>(_status.st_size) + 1);
  std::size_t got = 0;
  // Reading continues from the descriptor's current offset, so the content can be read once for
  // each object. The loop ends at the end of the file or when the extra byte is filled.
  while (got < text.size()) {
    const ssize_t n = ::read(_fd, &text[got], text.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      text.clear();
      return failed(Kind::cannotOpen, std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  // A file that shrank gives fewer bytes than fstat reported, and one that grew fills the extra
  // byte: with a size of 100, got is 101.
  if (got != static_cast<std::size_t>(_status.st_size)) {
    text.clear();
    return failed(Kind::refused, "the file changed while it was read");
  }
  text.resize(got);
  return _state;
}

const TAVO::Status& DetectorGeometryFile::ReadDocument(std::string& text) {
  if (!ReadText(text)) return _state;
  TAVO::Status checked = check(text);
  // _state is already ok at this point, so only a refusal has to be stored.
  if (checked) return _state;
  text.clear();
  _state = std::move(checked);
  return _state;
}

TAVO::Status DetectorGeometryFile::read(const std::string& path, std::string& text) {
  DetectorGeometryFile file(path);
  return file.ReadDocument(text);
}

std::string DetectorGeometryFile::LinesBeforeEvent(std::string_view document) {
  std::string kept;
  // At most one byte is added, the newline after an unterminated last line.
  kept.reserve(document.size() + 1);
  while (!document.empty()) {
    const std::size_t end = document.find('\n');
    const std::string_view line =
        document.substr(0, end == std::string_view::npos ? document.size() : end + 1);
    document.remove_prefix(line.size());
    // The whole line goes, with anything after the tag. An indented closing tag does not match and
    // is kept.
    if (line.substr(0, kClosingRoot.size()) == kClosingRoot) continue;
    kept += line;
    if (line.back() != '\n') kept += '\n';
  }
  return kept;
}

TAVO::Status DetectorGeometryFile::check(std::string_view text) {
  const auto refused = [](std::string why) {
    return TAVO::Status::Failed(std::move(why), Kind::refused);
  };
  if (text.empty()) return refused("the file is empty");
  // Looked for before parsing, so that binary data gets a plain reason instead of a parser
  // message.
  if (text.find('\0') != std::string_view::npos)
    return refused("it holds NUL bytes: not an XML text");
  pugi::xml_document document;
  const pugi::xml_parse_result parsed =
      document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    return refused(std::string("not well-formed XML: ") + parsed.description() + " at byte " +
                   std::to_string(parsed.offset));
  }
  const std::string_view root = document.document_element().name();
  if (root != kRoot) {
    // The name comes from the file and may be of any length, so the message takes 64 bytes at
    // most.
    return refused("its root element is <" + std::string(root.substr(0, 64)) + ">, not <" +
                   std::string(kRoot) + ">");
  }
  // The join keeps the lines before the event and appends the event's types and a closing
  // root line: that must give a document again.
  std::string joined = LinesBeforeEvent(text);
  // If the original closing tag was kept because it did not begin a line, the text now has two of
  // them and the parse below fails.
  joined += kClosingRoot;
  joined += '\n';
  pugi::xml_document rejoined;
  if (!rejoined.load_buffer(joined.data(), joined.size(), pugi::parse_default,
                            pugi::encoding_utf8) ||
      std::string_view(rejoined.document_element().name()) != kRoot)
    return refused(
        "its closing </heprep:heprep> does not begin a line, so no event can be joined "
        "to it");
  return {};
}

}  // namespace EventViewer
