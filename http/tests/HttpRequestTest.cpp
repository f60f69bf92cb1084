/*
 * Checks the request parser and the path filter as functions from text to result, with no socket
 * involved. Heads go through Parse, which must give either a request with status 200 or an error
 * status and no request. Targets go through SafePath, which must give a decoded path or nothing.
 * The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "http/HttpRequest.h"

namespace {

using Http::HttpRequest;

struct HeadCase {
  const char* head;
  int status;
};

TEST(HttpRequest, HeadsAreTakenApartOrRefusedWithTheirStatus) {
  const HeadCase cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", 200},
      {"GET / HTTP/1.0\r\n\r\n", 200},  // 1.0 needs no Host
      {"GET / HTTP/1.1\r\n\r\n", 400},  // 1.1 does
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"GET  / HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\nHost: a\r\n\r\n", 505},
      {"GET / HTTP/1.7\r\nHost: a\r\n\r\n", 505},
      {"GET / FTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"G(T / HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"GET /\x01 HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\x7f\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nno colon\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\n", 400},  // no blank line
  };
  for (const HeadCase& c : cases) {
    const HttpRequest::Parsed parsed = HttpRequest::Parse(c.head);
    EXPECT_EQ(parsed.status, c.status) << c.head;
    // A refused head must not leave a half-filled request behind.
    EXPECT_EQ(parsed.request.has_value(), c.status == 200) << c.head;
  }
  // The filler alone is 16384 bytes; with the other 32 the head is 16416, over the limit. It is
  // well formed otherwise, which leaves its size as the reason for the 431.
  EXPECT_EQ(HttpRequest::Parse("GET / HTTP/1.1\r\nHost: a\r\nX: " +
                               std::string(HttpRequest::maxHeadBytes, 'x') + "\r\n\r\n")
                .status,
            431);
}

TEST(HttpRequest, KeepsWhatTheServerActsOn) {
  // Header names match in any case, blanks around a value are dropped, and close counts even as
  // the second item of the Connection list.
  const auto parsed = HttpRequest::Parse(
      "HEAD /a?b HTTP/1.1\r\nhost:  Example:80 \r\nConnection: Upgrade, close\r\n"
      "content-length: 3\r\n\r\n");
  ASSERT_TRUE(parsed.request);
  EXPECT_EQ(parsed.request->method, "HEAD");
  EXPECT_EQ(parsed.request->target, "/a?b");
  EXPECT_EQ(parsed.request->host, "Example:80");
  EXPECT_FALSE(parsed.request->keepAlive);
  EXPECT_TRUE(parsed.request->hasBody);
  // Bare LF line ends are accepted too. HTTP/1.0 keeps a connection open only on request, hence
  // the header.
  const auto old = HttpRequest::Parse("GET / HTTP/1.0\nConnection: keep-alive\n\n");
  ASSERT_TRUE(old.request);
  EXPECT_TRUE(old.request->keepAlive);
  EXPECT_FALSE(old.request->host);
  EXPECT_FALSE(old.request->hasBody);
}

TEST(HttpRequest, SafePathLetsOnlyPlainNamesBeneathTheRootThrough) {
  // A null second value means refused. Escapes count as what they decode to:
  // "/%2E%2e%2fetc%2fpasswd" is "/../etc/passwd" and fails on its ".." segment.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"},
      {"/index.html", "/index.html"},
      {"/lib/three/three.module.js?v=1#x", "/lib/three/three.module.js"},
      {"/a%20b/", "/a b/"},
      {"/%6c%69b", "/lib"},
      {"/..", nullptr},
      {"/../etc/passwd", nullptr},
      {"/a/../../etc/passwd", nullptr},
      {"/%2e%2e/etc/passwd", nullptr},
      {"/%2E%2e%2fetc%2fpasswd", nullptr},
      {"/a/%2e/b", nullptr},
      {"//etc/passwd", nullptr},
      {"/a//b", nullptr},
      {"etc/passwd", nullptr},
      {"http://evil/etc/passwd", nullptr},
      {"*", nullptr},
      {"/.hidden", nullptr},
      {"/.OSKEEvent_1_2_3.heprep.tmp.AbCd1234", nullptr},
      {"/a%00b", nullptr},
      {"/a%0a", nullptr},
      {"/a\\..\\b", nullptr},
      {"/a%5c..%5cb", nullptr},
      {"/a%2", nullptr},
      {"/a%zz", nullptr},
  };
  for (const auto& [target, expected] : cases) {
    const auto path = HttpRequest::SafePath(target);
    if (expected) {
      EXPECT_EQ(path, std::string(expected)) << target;
    } else {
      EXPECT_FALSE(path) << target << " gave " << path.value_or("");
    }
  }
}

}  // namespace
