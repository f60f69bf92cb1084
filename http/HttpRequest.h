#ifndef TAVO_HTTP_HTTPREQUEST_H
#define TAVO_HTTP_HTTPREQUEST_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Http {

struct ParsedRequest;

// A request head as it came from the network, checked and taken apart. Only what the server
// acts on is kept; any other header is read past.
struct HttpRequest {
  std::string method;
  std::string target;  // as sent: "/path?query"
  int minorVersion = 1;
  std::optional<std::string> host;  // the Host header, when there is one
  bool keepAlive = true;
  bool hasBody = false;  // a Content-Length above 0 or a Transfer-Encoding

  // A head is the text up to and including the blank line.
  static constexpr std::size_t maxHeadBytes = 16 * 1024;
  using Parsed = ParsedRequest;
  static ParsedRequest Parse(std::string_view head);

  // The decoded path of an origin-form target ("/a/b.js?x" -> "/a/b.js"), or nothing when it
  // could name something outside the served tree or is not a plain path: not starting with one
  // '/', a "." or ".." segment (also percent-encoded), an empty segment, a segment beginning
  // with '.', a NUL or other control byte, a backslash, or a bad percent escape.
  static std::optional<std::string> SafePath(std::string_view target);
};

// The request, or on a fault the status to answer with (400, 431, 505).
struct ParsedRequest {
  std::optional<HttpRequest> request;
  int status = 400;
};

}  // namespace Http

#endif
