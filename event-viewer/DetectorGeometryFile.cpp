#include "event-viewer/DetectorGeometryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <pugixml.hpp>

namespace EventViewer {

namespace {

constexpr std::string_view kRoot = "heprep:heprep";
constexpr std::string_view kClosingRoot = "</heprep:heprep>";

std::string kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : _fd(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (_fd >= 0) ::close(_fd);
  }
  int get() const { return _fd; }

 private:
  int _fd;
};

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
  // Non-blocking, so that a FIFO without a writer cannot hold the export at the open.
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    reason = std::strerror(errno);
    return Result::cannotOpen;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    reason = std::strerror(errno);
    return Result::cannotOpen;
  }
  if (!S_ISREG(st.st_mode)) {
    reason = kindOf(st.st_mode) + ", not a regular file";
    return Result::refused;
  }
  if (static_cast<unsigned long long>(st.st_size) > maxSize) {
    reason = "larger (" + std::to_string(st.st_size) + " bytes) than the " +
             std::to_string(maxSize >> 20) + " MiB a detector-geometry document may have";
    return Result::refused;
  }
  // One byte more than the size, to see a file that grows while it is read.
  text.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), &text[got], text.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = std::strerror(errno);
      text.clear();
      return Result::cannotOpen;
    }
    got += static_cast<std::size_t>(n);
  }
  if (got != static_cast<std::size_t>(st.st_size)) {
    text.clear();
    reason = "the file changed while it was read";
    return Result::refused;
  }
  text.resize(got);

  reason = check(text);
  if (!reason.empty()) {
    text.clear();
    return Result::refused;
  }
  return Result::ok;
}

}  // namespace EventViewer
