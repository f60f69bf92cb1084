#include "http/HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "http/HttpRequest.h"

namespace Http {

namespace {

using Clock = std::chrono::steady_clock;

// Files larger than this are not web-page material; it bounds what one answer holds.
constexpr off_t kMaxFileBytes = off_t{256} << 20;

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Error";
  }
}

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

// Opens root/relative for reading without leaving root: links are followed only while they
// stay beneath it. On kernels without openat2 no link is followed at all.
int openBeneath(int rootFd, const std::string& relative) {
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how);
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
  FileDescriptor dir(::dup(rootFd));
  std::size_t start = 0;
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

// The whole of a regular file, or nothing.
std::optional<std::string> readRegularFile(int rootFd, const std::string& relative, bool withBody,
                                           std::size_t& size) {
  FileDescriptor fd(openBeneath(rootFd, relative));
  if (fd.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxFileBytes) {
    return std::nullopt;
  }
  size = static_cast<std::size_t>(info.st_size);
  std::string body;
  if (!withBody) return body;
  body.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd.get(), body.data() + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  body.resize(done);
  size = done;
  return body;
}

struct Route {
  std::string prefix;
  FileDescriptor root;  // a directory route
  std::string index;
  Server::Handler handler;
};

struct StreamRoute {
  std::string path;
  std::function<std::string()> greeting;
};

struct Connection {
  enum class State { Reading, Writing, Streaming };
  FileDescriptor fd;
  State state = State::Reading;
  std::string in;
  std::string out;
  std::size_t sent = 0;
  bool closeAfterWrite = false;
  bool started = false;  // a request's first bytes have come
  bool closed = false;
  Clock::time_point deadline;
  Clock::time_point lastSend;
  const StreamRoute* stream = nullptr;

  bool pending() const { return sent < out.size(); }
};

// What the Host header may name: the bound address, and for an address other machines reach,
// this machine's names. A wildcard bind also takes any address literal; a name that the
// server does not know is refused, since that is how a rebound name reaches a local server.
struct HostNames {
  std::set<std::string> names;
  bool anyLiteral = false;
  int port = 0;

  bool allows(const std::optional<std::string>& header) const {
    if (!header) return true;  // HTTP/1.0 without Host: no browser sends that
    std::string host = lower(*header);
    int given = 80;
    std::string name;
    if (!host.empty() && host.front() == '[') {
      const std::size_t close = host.find(']');
      if (close == std::string::npos) return false;
      name = host.substr(0, close + 1);
      const std::string rest = host.substr(close + 1);
      if (!rest.empty()) {
        if (rest.front() != ':') return false;
        if (!parsePort(rest.substr(1), given)) return false;
      }
    } else {
      const std::size_t colon = host.find(':');
      name = host.substr(0, colon);
      if (colon != std::string::npos && !parsePort(host.substr(colon + 1), given)) return false;
    }
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (given != port || name.empty()) return false;
    if (names.count(name)) return true;
    if (!anyLiteral) return false;
    unsigned char buffer[sizeof(in6_addr)];
    if (name.front() == '[' && name.back() == ']') {
      return ::inet_pton(AF_INET6, name.substr(1, name.size() - 2).c_str(), buffer) == 1;
    }
    return ::inet_pton(AF_INET, name.c_str(), buffer) == 1;
  }

  static bool parsePort(const std::string& text, int& port) {
    if (text.empty() || text.size() > 5) return false;
    port = 0;
    for (const char c : text) {
      if (c < '0' || c > '9') return false;
      port = port * 10 + (c - '0');
    }
    return true;
  }
};

std::string thisMachine() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace

struct Server::Impl {
  ServerOptions options;
  FileDescriptor listener;
  FileDescriptor wake;
  int port = 0;
  std::string address;  // numeric, as bound
  bool ipv6 = false;
  bool wildcard = false;
  bool loopback = false;
  HostNames hosts;
  std::vector<Route> routes;
  std::list<StreamRoute> streams;  // stable addresses: connections point at them
  std::list<Connection> connections;

  // Out of descriptors: the waiting connections stay in the kernel's queue for a moment,
  // rather than poll() reporting the listener ready over and over.
  Clock::time_point acceptPausedUntil;

  std::mutex queueMutex;
  std::vector<std::pair<std::string, std::string>> queue;

  void bind();
  void nameHosts();
  void accept();
  void read(Connection& c, Clock::time_point now);
  void write(Connection& c, Clock::time_point now);
  void answer(Connection& c, Clock::time_point now);
  void respond(Connection& c, const HttpRequest* request, const Response& response, bool close);
  void deliver(Clock::time_point now);
  void startReading(Connection& c, Clock::time_point now);
};

void Server::Impl::bind() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string where = options.bindAddress + " port " + std::to_string(options.port);
  if (const int error = ::getaddrinfo(options.bindAddress.c_str(), nullptr, &hints, &found)) {
    throw ServerError("cannot listen on " + where + ": " + ::gai_strerror(error));
  }
  sockaddr_storage chosen{};
  socklen_t length = static_cast<socklen_t>(found->ai_addrlen);
  std::memcpy(&chosen, found->ai_addr, found->ai_addrlen);
  ::freeaddrinfo(found);
  ipv6 = chosen.ss_family == AF_INET6;
  char text[INET6_ADDRSTRLEN] = {};
  if (ipv6) {
    const auto* a = reinterpret_cast<sockaddr_in6*>(&chosen);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    wildcard = IN6_IS_ADDR_UNSPECIFIED(&a->sin6_addr);
    loopback = IN6_IS_ADDR_LOOPBACK(&a->sin6_addr);
  } else {
    const auto* a = reinterpret_cast<sockaddr_in*>(&chosen);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    wildcard = a->sin_addr.s_addr == htonl(INADDR_ANY);
    loopback = (ntohl(a->sin_addr.s_addr) >> 24) == 127;
  }
  address = text;

  const int last = options.tryNextPorts && options.port != 0 ? options.port + 100 : options.port;
  int error = 0;
  for (int p = options.port; p <= std::min(last, 65535); ++p) {
    FileDescriptor fd(::socket(chosen.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) throw ServerError("cannot listen on " + where + ": " + std::strerror(errno));
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (ipv6)
      reinterpret_cast<sockaddr_in6*>(&chosen)->sin6_port = htons(p);
    else
      reinterpret_cast<sockaddr_in*>(&chosen)->sin_port = htons(p);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&chosen), length) == 0 &&
        ::listen(fd.get(), 128) == 0) {
      sockaddr_storage bound{};
      socklen_t boundLength = sizeof bound;
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &boundLength);
      port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                        : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
      listener = std::move(fd);
      return;
    }
    error = errno;
    if (error != EADDRINUSE) break;
  }
  throw ServerError("cannot listen on " + where + ": " + std::strerror(error));
}

void Server::Impl::nameHosts() {
  hosts.port = port;
  hosts.names.insert(ipv6 ? "[" + address + "]" : address);
  if (loopback || wildcard) {
    hosts.names.insert("localhost");
    hosts.names.insert("127.0.0.1");
    hosts.names.insert("[::1]");
  }
  if (loopback) return;
  hosts.anyLiteral = wildcard;
  hosts.names.insert(lower(options.bindAddress));
  const std::string machine = thisMachine();
  if (machine.empty()) return;
  hosts.names.insert(lower(machine));
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  if (::getaddrinfo(machine.c_str(), nullptr, &hints, &found) == 0) {
    if (found->ai_canonname) hosts.names.insert(lower(found->ai_canonname));
    ::freeaddrinfo(found);
  }
}

void Server::Impl::startReading(Connection& c, Clock::time_point now) {
  c.state = Connection::State::Reading;
  c.out.clear();
  c.sent = 0;
  c.started = !c.in.empty();
  c.deadline = now + (c.started ? options.requestTimeout : options.idleTimeout);
}

void Server::Impl::accept() {
  while (true) {
    FileDescriptor fd(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        acceptPausedUntil = Clock::now() + std::chrono::milliseconds(100);
      }
      return;  // EAGAIN, or a connection that died while waiting
    }
    const Clock::time_point now = Clock::now();
    if (connections.size() >= options.maxConnections) {
      static constexpr char busy[] =
          "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)::send(fd.get(), busy, sizeof busy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      continue;
    }
    Connection& c = connections.emplace_back();
    c.fd = std::move(fd);
    c.state = Connection::State::Reading;
    // A new connection is expected to send at once.
    c.deadline = now + options.requestTimeout;
    c.started = true;
  }
}

void Server::Impl::read(Connection& c, Clock::time_point now) {
  char buffer[16384];
  while (true) {
    const ssize_t got = ::recv(c.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got == 0) {
      c.closed = true;
      return;
    }
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) c.closed = true;
      break;
    }
    // A stream's client has nothing more to say; what it sends is dropped.
    if (c.state == Connection::State::Streaming) continue;
    if (!c.started) {
      c.started = true;
      c.deadline = now + options.requestTimeout;
    }
    c.in.append(buffer, static_cast<std::size_t>(got));
    if (c.in.size() > HttpRequest::maxHeadBytes + 4) break;
  }
  if (c.state == Connection::State::Reading && !c.closed) answer(c, now);
}

void Server::Impl::answer(Connection& c, Clock::time_point now) {
  std::size_t end = c.in.find("\r\n\r\n");
  std::size_t headLength = end == std::string::npos ? end : end + 4;
  if (const std::size_t bare = c.in.find("\n\n");
      bare != std::string::npos && bare + 2 < headLength) {
    headLength = bare + 2;
  }
  if (headLength == std::string::npos) {
    if (c.in.size() > HttpRequest::maxHeadBytes) respond(c, nullptr, {431, "text/plain", ""}, true);
    return;
  }
  const HttpRequest::Parsed parsed =
      HttpRequest::Parse(std::string_view(c.in).substr(0, headLength));
  c.in.erase(0, headLength);
  const auto plain = [](int status) {
    return Response{status, "text/plain; charset=utf-8",
                    std::to_string(status) + " " + reason(status) + "\n"};
  };
  if (!parsed.request) {
    respond(c, nullptr, plain(parsed.status), true);
    return;
  }
  const HttpRequest& request = *parsed.request;
  if (!hosts.allows(request.host)) {
    Response refused = plain(403);
    refused.body = "403 Forbidden: this server answers to its own address only\n";
    respond(c, &request, refused, true);
    return;
  }
  if (request.method != "GET" && request.method != "HEAD") {
    respond(c, &request, plain(405), true);
    return;
  }
  // A GET has no body; one that brings a body is not read past.
  if (request.hasBody) {
    respond(c, &request, plain(400), true);
    return;
  }
  const bool close = !request.keepAlive;
  const std::optional<std::string> path = HttpRequest::SafePath(request.target);
  if (!path) {
    respond(c, &request, plain(404), close);
    return;
  }
  for (const StreamRoute& stream : streams) {
    if (stream.path != *path) continue;
    c.out =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
        "X-Content-Type-Options: nosniff\r\n";
    if (request.method == "HEAD") {
      c.out += "Connection: close\r\n\r\n";
      c.state = Connection::State::Writing;
      c.closeAfterWrite = true;
    } else {
      c.out += "Connection: keep-alive\r\n\r\nretry: 2000\n\n";
      c.out += stream.greeting ? stream.greeting() : std::string();
      c.state = Connection::State::Streaming;
      c.stream = &stream;
    }
    c.sent = 0;
    c.deadline = now + options.writeTimeout;
    c.lastSend = now;
    return;
  }
  const Route* best = nullptr;
  for (const Route& route : routes) {
    if (path->compare(0, route.prefix.size(), route.prefix) == 0 &&
        (!best || route.prefix.size() > best->prefix.size())) {
      best = &route;
    }
  }
  if (!best) {
    respond(c, &request, plain(404), close);
    return;
  }
  if (best->handler) {
    std::optional<Response> response = best->handler(*path);
    respond(c, &request, response ? *response : plain(404), close);
    return;
  }
  std::string relative = path->substr(best->prefix.size());
  if (relative.empty() || relative.back() == '/') relative += best->index;
  std::size_t size = 0;
  std::optional<std::string> body =
      readRegularFile(best->root.get(), relative, request.method == "GET", size);
  if (!body) {
    respond(c, &request, plain(404), close);
    return;
  }
  Response file{200, contentTypeOf(relative), std::move(*body)};
  if (request.method == "HEAD") file.body.assign(size, '\0');  // only its length is sent
  respond(c, &request, file, close);
}

void Server::Impl::respond(Connection& c, const HttpRequest* request, const Response& response,
                           bool close) {
  std::string& out = c.out;
  out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
  out += "Content-Type: " + response.contentType + "\r\n";
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  out += "Cache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\n";
  out += "Referrer-Policy: no-referrer\r\n";
  if (response.status == 405) out += "Allow: GET, HEAD\r\n";
  out += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
  if (!request || request->method != "HEAD") out += response.body;
  c.sent = 0;
  c.state = Connection::State::Writing;
  c.closeAfterWrite = close;
  c.deadline = Clock::now() + options.writeTimeout;
}

void Server::Impl::write(Connection& c, Clock::time_point now) {
  while (c.pending()) {
    const ssize_t n = ::send(c.fd.get(), c.out.data() + c.sent, c.out.size() - c.sent,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) c.closed = true;
      break;
    }
    c.sent += static_cast<std::size_t>(n);
    c.deadline = now + options.writeTimeout;
    c.lastSend = now;
  }
  if (c.closed || c.pending()) return;
  if (c.state == Connection::State::Streaming) {
    c.out.clear();
    c.sent = 0;
    return;
  }
  if (c.closeAfterWrite) {
    // Let the client read the answer before the connection goes.
    ::shutdown(c.fd.get(), SHUT_WR);
    c.closed = true;
    return;
  }
  startReading(c, now);
  if (!c.in.empty()) answer(c, now);  // a request sent right behind the last one
}

void Server::Impl::deliver(Clock::time_point now) {
  std::uint64_t count = 0;
  while (::read(wake.get(), &count, sizeof count) > 0) {
  }
  std::vector<std::pair<std::string, std::string>> taken;
  {
    const std::lock_guard<std::mutex> lock(queueMutex);
    taken.swap(queue);
  }
  for (const auto& [path, events] : taken) {
    for (Connection& c : connections) {
      if (c.state != Connection::State::Streaming || c.stream->path != path) continue;
      if (c.out.size() - c.sent + events.size() > options.maxStreamBacklog) {
        c.closed = true;
        continue;
      }
      if (!c.pending()) c.deadline = now + options.writeTimeout;
      c.out += events;
      write(c, now);
    }
  }
}

Server::Server(const ServerOptions& options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  impl_->bind();
  impl_->nameHosts();
  impl_->wake = FileDescriptor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (impl_->wake.get() < 0) {
    throw std::runtime_error(std::string("cannot make the server's wake-up event: ") +
                             std::strerror(errno));
  }
}

Server::~Server() = default;

int Server::port() const {
  return impl_->port;
}

bool Server::wildcard() const {
  return impl_->wildcard;
}

bool Server::reachableFromOutside() const {
  return !impl_->loopback;
}

std::string Server::url() const {
  std::string host = impl_->ipv6 ? "[" + impl_->address + "]" : impl_->address;
  if (impl_->wildcard) {
    const std::string machine = thisMachine();
    if (!machine.empty()) host = machine;
  }
  return "http://" + host + ":" + std::to_string(impl_->port) + "/";
}

void Server::ServeDirectory(const std::string& prefix, const std::filesystem::path& root,
                            const std::string& index) {
  FileDescriptor fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) {
    throw std::runtime_error("cannot serve " + root.string() + ": " + std::strerror(errno));
  }
  impl_->routes.push_back({prefix, std::move(fd), index, nullptr});
}

void Server::Handle(const std::string& prefix, Handler handler) {
  impl_->routes.push_back({prefix, FileDescriptor(), "", std::move(handler)});
}

void Server::Stream(const std::string& path, std::function<std::string()> greeting) {
  impl_->streams.push_back({path, std::move(greeting)});
}

void Server::Publish(const std::string& streamPath, std::string events) {
  {
    const std::lock_guard<std::mutex> lock(impl_->queueMutex);
    impl_->queue.emplace_back(streamPath, std::move(events));
  }
  const std::uint64_t one = 1;
  (void)!::write(impl_->wake.get(), &one, sizeof one);
}

std::string Server::EventText(std::string_view event, std::string_view data) {
  std::string text = "event: ";
  text += event;
  text += '\n';
  // Each line of the data is a data field of its own; the client joins them with newlines.
  std::size_t start = 0;
  while (true) {
    const std::size_t end = data.find('\n', start);
    text += "data: ";
    text += data.substr(start, end - start);
    text += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  text += '\n';
  return text;
}

void Server::Run(int stopFd) {
  Impl& s = *impl_;
  std::vector<pollfd> fds;
  std::vector<Connection*> polled;
  while (true) {
    const Clock::time_point now = Clock::now();
    const bool accepting = now >= s.acceptPausedUntil;
    fds.assign({{stopFd, POLLIN, 0},
                {s.wake.get(), POLLIN, 0},
                {s.listener.get(), static_cast<short>(accepting ? POLLIN : 0), 0}});
    polled.clear();
    Clock::time_point next = now + std::chrono::seconds(1);
    if (!accepting) next = std::min(next, s.acceptPausedUntil);
    for (Connection& c : s.connections) {
      // While an answer is going out, the next request waits in the socket.
      short events = c.state == Connection::State::Writing ? 0 : POLLIN;
      if (c.pending()) events |= POLLOUT;
      fds.push_back({c.fd.get(), events, 0});
      polled.push_back(&c);
      if (c.state != Connection::State::Streaming || c.pending()) next = std::min(next, c.deadline);
      if (c.state == Connection::State::Streaming) {
        next = std::min(next, c.lastSend + s.options.heartbeat);
      }
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    const int ready =
        ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait, 0)));
    if (ready < 0 && errno != EINTR) {
      throw std::runtime_error(std::string("the server stopped: poll: ") + std::strerror(errno));
    }
    if (fds[0].revents) return;
    const Clock::time_point after = Clock::now();
    if (fds[1].revents & POLLIN) s.deliver(after);
    for (std::size_t i = 0; i < polled.size(); ++i) {
      Connection& c = *polled[i];
      const short revents = fds[i + 3].revents;
      if (c.closed) continue;
      if (revents & (POLLIN | POLLHUP | POLLERR)) s.read(c, after);
      if (!c.closed && c.pending()) s.write(c, after);
    }
    if (fds[2].revents & POLLIN) s.accept();
    for (Connection& c : s.connections) {
      if (c.closed) continue;
      if (c.state == Connection::State::Streaming) {
        if (c.pending() && after >= c.deadline)
          c.closed = true;
        else if (!c.pending() && after >= c.lastSend + s.options.heartbeat) {
          c.out = "event: heartbeat\ndata:\n\n";
          c.sent = 0;
          c.lastSend = after;
          c.deadline = after + s.options.writeTimeout;
          s.write(c, after);
        }
      } else if (after >= c.deadline) {
        c.closed = true;
      }
    }
    s.connections.remove_if([](const Connection& c) { return c.closed; });
  }
}

}  // namespace Http
