/*
 * Parses the head of an HTTP/1.x request and decodes the path of its target. Parse cuts the head
 * into lines, hands the first to readRequestLine and the others to readHeader, and fills in a
 * request only when a blank line ends the head exactly. HeaderState carries what must be compared
 * between header lines. SafePath is a separate step that turns a target into a decoded path or
 * nothing.
 */
#include "http/HttpRequest.h"

#include <cctype>
#include <charconv>

namespace Http {

namespace {

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The cast is needed because tolower is undefined for negative char values.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// True for a non-empty run of visible ASCII without HTTP separators, as methods and header names
// must be.
bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 32 || u >= 127 || c == ':' || c == '(' || c == ')' || c == ',' || c == '/' ||
        c == ';' || c == '<' || c == '>' || c == '=' || c == '?' || c == '@' || c == '[' ||
        c == ']' || c == '{' || c == '}' || c == '"' || c == '\\') {
      return false;
    }
  }
  return true;
}

// Compares whole elements of a comma-separated list: "close" is found in "Upgrade, Close" but not
// in "closed".
bool hasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    if (equalsNoCase(trim(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The request line "METHOD TARGET HTTP/1.x" into the request: 0, or the status to refuse it with.
int readRequestLine(std::string_view line, HttpRequest& request) {
  const std::size_t a = line.find(' ');
  // Exactly two spaces are allowed. In "GET /a HTTP/1.1" they are at 3 and 6, so the target has 6
  // - 3 - 1 = 2 characters.
  const std::size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
  if (b == std::string_view::npos || line.find(' ', b + 1) != std::string_view::npos) return 400;
  request.method = std::string(line.substr(0, a));
  request.target = std::string(line.substr(a + 1, b - a - 1));
  const std::string_view version = line.substr(b + 1);
  if (!isToken(request.method) || request.target.empty()) return 400;
  // Spaces, control characters and non-ASCII bytes have to arrive percent-encoded.
  for (const char c : request.target) {
    if (static_cast<unsigned char>(c) <= 32 || static_cast<unsigned char>(c) >= 127) return 400;
  }
  if (version.size() != 8 || version.substr(0, 7) != "HTTP/1.") {
    // Another HTTP version, such as HTTP/2.0, gets 505; text that is no HTTP version gets 400.
    return version.substr(0, 5) == "HTTP/" ? 505 : 400;
  }
  if (version[7] != '0' && version[7] != '1') return 505;
  request.minorVersion = version[7] - '0';
  // HTTP/1.1 keeps the connection open by default, 1.0 does not; a Connection header can change
  // either.
  request.keepAlive = request.minorVersion == 1;
  return 0;
}

// What the header lines said so far beyond the request's own fields.
struct HeaderState {
  // A flag of its own, because a Host header with an empty value counts as seen too.
  bool hostSeen = false;
  std::optional<long long> contentLength;
};

// One header line into the request; false when it is malformed or contradicts an earlier one.
bool readHeader(std::string_view line, HttpRequest& request, HeaderState& state) {
  // Folded header lines are obsolete and a known smuggling vector.
  if (line.front() == ' ' || line.front() == '\t') return false;
  const std::size_t colon = line.find(':');
  // The name is not trimmed, so a space before the colon makes the line malformed.
  if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) return false;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trim(line.substr(colon + 1));
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 32 && c != '\t') || u == 127) return false;
  }
  if (equalsNoCase(name, "Host")) {
    if (state.hostSeen) return false;
    state.hostSeen = true;
    request.host = std::string(value);
  } else if (equalsNoCase(name, "Connection")) {
    if (hasToken(value, "close")) request.keepAlive = false;
    // Checked second, so keep-alive wins when one header lists both.
    if (hasToken(value, "keep-alive")) request.keepAlive = true;
  } else if (equalsNoCase(name, "Content-Length")) {
    long long n = 0;
    const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // The number must fill the whole value: "12a" stops early, "-1" is negative, and a number too
    // large for long long sets ec.
    if (ec != std::errc() || ptr != value.data() + value.size() || n < 0) return false;
    // Repeating the same length is accepted, a different one is not.
    if (state.contentLength && *state.contentLength != n) return false;
    state.contentLength = n;
  } else if (equalsNoCase(name, "Transfer-Encoding")) {
    // The header's presence alone marks a body, whatever its value.
    request.hasBody = true;
  }
  return true;
}

}  // namespace

// Returns that set no status leave the one a new Parsed starts with.
ParsedRequest HttpRequest::Parse(std::string_view head) {
  Parsed parsed;
  if (head.size() > maxHeadBytes) {
    parsed.status = 431;
    return parsed;
  }
  HttpRequest request;
  bool first = true;
  HeaderState state;
  while (!head.empty()) {
    const std::size_t end = head.find('\n');
    if (end == std::string_view::npos) return parsed;  // not a whole head
    std::string_view line = head.substr(0, end);
    head.remove_prefix(end + 1);
    // Lines may end in CR LF or in LF alone.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      first = false;
      if (const int refused = readRequestLine(line, request)) {
        parsed.status = refused;
        return parsed;
      }
      continue;
    }
    if (line.empty()) {
      if (!head.empty()) return parsed;  // bytes after the blank line are no part of a head
      // HTTP/1.1 requires a Host; 1.0 clients may leave it out.
      if (request.minorVersion == 1 && !state.hostSeen) return parsed;
      // A length of 0 means that no body follows.
      if (state.contentLength && *state.contentLength > 0) request.hasBody = true;
      parsed.request = std::move(request);
      parsed.status = 200;
      return parsed;
    }
    if (!readHeader(line, request, state)) return parsed;
  }
  // Reached when the lines run out before a blank one.
  return parsed;
}

std::optional<std::string> HttpRequest::SafePath(std::string_view target) {
  // The query and fragment are cut off first; without either, npos keeps the whole target.
  const std::size_t stop = target.find_first_of("?#");
  std::string_view raw = target.substr(0, stop);
  if (raw.empty() || raw.front() != '/') return std::nullopt;
  std::string path;
  path.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      // Two digits must follow: in "/%41" the sign is at 1 and 1 + 2 is below the size 4, giving
      // "A"; "/%4" is refused.
      if (i + 2 >= raw.size()) return std::nullopt;
      const int hi = hexValue(raw[i + 1]);
      const int lo = hexValue(raw[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      // Decoded characters are not looked at again, so "%2541" yields "%41".
      i += 2;
    }
    const auto u = static_cast<unsigned char>(c);
    // Tested after decoding, so encoded control characters and backslashes are refused as well.
    if (u < 32 || u == 127 || c == '\\') return std::nullopt;
    path += c;
  }
  // Every segment between slashes must be a plain name; a trailing slash is allowed.
  std::size_t start = 1;
  // Runs over the decoded path, so encoded dots and slashes count like plain ones. "/" skips the
  // loop, and "/a/" ends it after one segment.
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view segment(path.data() + start, end - start);
    // Refuses "//" inside the path and every name with a leading dot, which includes "." and "..".
    if (segment.empty() || segment.front() == '.') return std::nullopt;
    start = end + 1;
  }
  return path;
}

}  // namespace Http
