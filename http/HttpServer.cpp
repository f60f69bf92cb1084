/*
 * Sets a server up before it serves. The constructor binds the listening socket, works out which
 * Host names to accept, and makes the eventfd that the poll loop watches. That order matters:
 * nameHosts() reads the port, address, wildcard and loopback values that bind() leaves in Impl.
 * HostNames::allows() later checks a parsed request against those names, while routes are only
 * stored here and matched when a request comes.
 */
#include "http/HttpServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "http/ServerParts.h"

namespace Http {

namespace Internal {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Name and port must both match, and a missing port counts as 80. On port 8000, "LocalHost.:8000"
// is lowered and loses its dot to match "localhost", while a bare "localhost" is refused.
bool HostNames::allows(const std::optional<std::string>& header) const {
  if (!header) return true;  // HTTP/1.0 without Host: no browser sends that
  std::string host = lower(*header);
  int given = 80;
  std::string name;
  // An IPv6 literal has colons of its own, so the port is looked for behind the bracket. The
  // brackets stay in the name, as nameHosts() stores them: "[::1]:8000" gives "[::1]" and 8000.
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
  // inet_pton() takes numeric text only and asks no resolver, so a DNS name cannot pass here. The
  // buffer is sized for the larger IPv6 form.
  unsigned char buffer[sizeof(in6_addr)];
  if (name.front() == '[' && name.back() == ']') {
    return ::inet_pton(AF_INET6, name.substr(1, name.size() - 2).c_str(), buffer) == 1;
  }
  return ::inet_pton(AF_INET, name.c_str(), buffer) == 1;
}

bool HostNames::parsePort(const std::string& text, int& port) {
  // Five digits keep the sum within an int; a value such as 99999 is let through but never equals
  // a bound port. On false, port may be half computed.
  if (text.empty() || text.size() > 5) return false;
  port = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + (c - '0');
  }
  return true;
}

}  // namespace Internal

namespace {

std::string thisMachine() {
  char name[256] = {};
  // One byte is held back so that the zeroed buffer stays terminated even when the name is cut
  // short.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace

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
  // Copied out because freeaddrinfo() releases the list; only the first address found is used.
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

  // Port 0 is tried once, since the kernel picks a free one. Otherwise 8000 runs up to 8100, and
  // 65500 stops at 65535.
  const int last = options.tryNextPorts && options.port != 0 ? options.port + 100 : options.port;
  int error = 0;
  for (int p = options.port; p <= std::min(last, 65535); ++p) {
    Internal::FileDescriptor fd(
        ::socket(chosen.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) throw ServerError("cannot listen on " + where + ": " + std::strerror(errno));
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (ipv6)
      reinterpret_cast<sockaddr_in6*>(&chosen)->sin6_port = htons(p);
    else
      reinterpret_cast<sockaddr_in*>(&chosen)->sin_port = htons(p);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&chosen), length) == 0 &&
        ::listen(fd.get(), 128) == 0) {
      // Read back from the socket, because with port 0 only the kernel knows which port it gave.
      sockaddr_storage bound{};
      socklen_t boundLength = sizeof bound;
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &boundLength);
      port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                        : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
      listener = std::move(fd);
      return;
    }
    // Saved before fd's destructor closes the socket, which could change errno.
    error = errno;
    if (error != EADDRINUSE) break;
  }
  throw ServerError("cannot listen on " + where + ": " + std::strerror(error));
}

// Names go in as allows() compares them: lower case, with IPv6 addresses in brackets.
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
  hosts.names.insert(Internal::lower(options.bindAddress));
  const std::string machine = thisMachine();
  if (machine.empty()) return;
  hosts.names.insert(Internal::lower(machine));
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  // A failed lookup costs only the canonical name; the names gathered so far still hold.
  if (::getaddrinfo(machine.c_str(), nullptr, &hints, &found) == 0) {
    if (found->ai_canonname) hosts.names.insert(Internal::lower(found->ai_canonname));
    ::freeaddrinfo(found);
  }
}

Server::Server(const ServerOptions& options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  impl_->bind();
  impl_->nameHosts();
  impl_->wake = Internal::FileDescriptor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  // Throwing here still closes the listener, since impl_ is already built and gets destroyed.
  if (impl_->wake.get() < 0) {
    throw std::runtime_error(std::string("cannot make the server's wake-up event: ") +
                             std::strerror(errno));
  }
}

// Defined here because unique_ptr needs the complete Impl to delete it.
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
  // A wildcard address is no place to send a browser, so the machine's name stands in, if there is
  // one.
  if (impl_->wildcard) {
    const std::string machine = thisMachine();
    if (!machine.empty()) host = machine;
  }
  return "http://" + host + ":" + std::to_string(impl_->port) + "/";
}

void Server::Handle(const std::string& prefix, Handler handler) {
  // The handler must not be empty: route() takes a route without one for a directory.
  impl_->routes.push_back({prefix, Internal::FileDescriptor(), "", std::move(handler)});
}

}  // namespace Http
