/*
 * Answers requests with files from directories registered by ServeDirectory. The root is opened
 * once at registration, and serveFile later resolves each request relative to that descriptor,
 * reads the file whole and passes it to respond. Whatever keeps a file from being read ends as a
 * 404.
 */
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "http/HttpRequest.h"
#include "http/HttpServer.h"
#include "http/ServerParts.h"

namespace Http {

namespace Internal {

namespace {

// Files larger than this are not web-page material; it bounds what one answer holds.
constexpr off_t kMaxFileBytes = off_t{256} << 20;

// Opens root/relative for reading without leaving root: links are followed only while they
// stay beneath it. On kernels without openat2 no link is followed at all.
int openBeneath(int rootFd, const std::string& relative) {
  // Starts zeroed: openat2 refuses a mode without file creation.
  open_how how{};
  // O_NONBLOCK keeps the open from hanging on a FIFO, which is turned away only after opening.
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how);
  // Only a missing system call leads to the walk below; other errors are final.
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
  // A duplicate, so the walk can close its current directory and leave rootFd open.
  FileDescriptor dir(::dup(rootFd));
  std::size_t start = 0;
  // "a/b/c" opens a, then b in it, then c. O_NOFOLLOW covers just the last part of a path, hence
  // one part at a time. A failed open makes dir negative and ends the loop.
  while (dir.get() >= 0) {
    const std::size_t end = relative.find('/', start);
    const std::string name = relative.substr(start, end - start);
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
    FileDescriptor next(::openat(dir.get(), name.c_str(), flags));
    if (end == std::string::npos) return next.release();
    dir = std::move(next);
    start = end + 1;
  }
  return -1;
}

// Compares the text after the last dot in lower case; without a dot, or with an unlisted
// extension, the type is application/octet-stream.
std::string contentTypeOf(const std::string& path) {
  const std::size_t dot = path.find_last_of('.');
  const std::string ext = dot == std::string::npos ? "" : lower(path.substr(dot + 1));
  if (ext == "html" || ext == "htm") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json" || ext == "map") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "obj" || ext == "txt") return "text/plain; charset=utf-8";
  if (ext == "wasm") return "application/wasm";
  return "application/octet-stream";
}

// The whole of a regular file, or nothing; size is its length even without the body.
std::optional<std::string> readRegularFile(int rootFd, const std::string& relative, bool withBody,
                                           std::size_t& size) {
  FileDescriptor fd(openBeneath(rootFd, relative));
  if (fd.get() < 0) return std::nullopt;
  struct stat info {};
  // Checked on the open descriptor, so the check and the reading concern the same file.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxFileBytes) {
    return std::nullopt;
  }
  size = static_cast<std::size_t>(info.st_size);
  std::string body;
  if (!withBody) return body;
  body.resize(size);
  std::size_t done = 0;
  // A read may return less than asked or be interrupted, so it repeats until the size is reached.
  while (done < size) {
    const ssize_t got = ::read(fd.get(), body.data() + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    // The file shrank since fstat; body and size are then cut to what was read.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  body.resize(done);
  size = done;
  return body;
}

}  // namespace

}  // namespace Internal

void Server::Impl::serveFile(Connection& c, const HttpRequest& request,
                             const Internal::Route& route, const std::string& path, bool close) {
  // The path must begin with the route's prefix, which is removed here.
  std::string relative = path.substr(route.prefix.size());
  // A path naming a directory by its trailing slash, or the prefix alone, gets the route's index
  // file: "docs/" becomes "docs/" plus the index name.
  if (relative.empty() || relative.back() == '/') relative += route.index;
  std::size_t size = 0;
  std::optional<std::string> body =
      Internal::readRegularFile(route.root.get(), relative, request.method == "GET", size);
  if (!body) {
    respond(c, &request, Internal::plain(404), close);
    return;
  }
  Response file{200, Internal::contentTypeOf(relative), std::move(*body)};
  if (request.method == "HEAD") file.body.assign(size, '\0');  // only its length is sent
  respond(c, &request, file, close);
}

void Server::ServeDirectory(const std::string& prefix, const std::filesystem::path& root,
                            const std::string& index) {
  // Opening here makes a bad root fail at registration and not at the first request. The route
  // then owns the descriptor.
  Internal::FileDescriptor fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) {
    throw std::runtime_error("cannot serve " + root.string() + ": " + std::strerror(errno));
  }
  impl_->routes.push_back({prefix, std::move(fd), index, nullptr});
}

}  // namespace Http
