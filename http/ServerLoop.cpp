/*
 * Runs all connections on one thread. In each round loop() gets the descriptors and the wake-up
 * time from pollSet(), reads and writes what is ready, accepts newcomers and lets expire() clear
 * up. A request passes from read() through answer() and route() to an answer in Connection::out,
 * which write() sends before it closes the connection or returns it to reading. Connections are
 * only marked closed on the way and removed in expire(), so the pointers pollSet() collected hold
 * for the whole round.
 */
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "http/HttpRequest.h"
#include "http/HttpServer.h"
#include "http/ServerParts.h"

namespace Http {

namespace Internal {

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

Response plain(int status) {
  return Response{status, "text/plain; charset=utf-8",
                  std::to_string(status) + " " + reason(status) + "\n"};
}

}  // namespace Internal

using Internal::plain;

void Server::Impl::startReading(Connection& c, Clock::time_point now) {
  c.state = Connection::State::Reading;
  c.out.clear();
  c.sent = 0;
  // Bytes left in c.in belong to the next request, which has thus begun and gets the request
  // timeout rather than the idle one.
  c.started = !c.in.empty();
  c.deadline = now + (c.started ? options.requestTimeout : options.idleTimeout);
}

void Server::Impl::accept() {
  while (true) {
    Internal::FileDescriptor fd(
        ::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // pollSet() stops watching the listener until this time and ends its wait no later.
        acceptPausedUntil = Clock::now() + std::chrono::milliseconds(100);
      }
      return;  // EAGAIN, or a connection that died while waiting
    }
    const Clock::time_point now = Clock::now();
    if (connections.size() >= options.maxConnections) {
      // One attempt without waiting; the socket closes as fd leaves scope. The size less one
      // leaves out the terminating NUL.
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
    // Keeps read() from restarting the deadline at the first byte, so the first request's time
    // runs from the accept.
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
    // Only the first bytes set the deadline. A client that sends one byte at a time gains no extra
    // time.
    if (!c.started) {
      c.started = true;
      c.deadline = now + options.requestTimeout;
    }
    c.in.append(buffer, static_cast<std::size_t>(got));
    // Stops collecting once the buffer is past the largest head, and the rest waits in the socket.
    // From 16388 bytes, one more full buffer makes 32772.
    if (c.in.size() > HttpRequest::maxHeadBytes + 4) break;
  }
  if (c.state == Connection::State::Reading && !c.closed) answer(c, now);
}

// Takes at most one request from c.in. Returning without a response means the head is incomplete
// and the next read tries again.
void Server::Impl::answer(Connection& c, Clock::time_point now) {
  std::size_t end = c.in.find("\r\n\r\n");
  std::size_t headLength = end == std::string::npos ? end : end + 4;
  // Lines may also end in a bare newline, and whichever blank line comes first ends the head. "GET
  // / HTTP/1.0\n\n" has its pair at 14, so the head is 16 bytes long; npos, being the largest
  // value, loses to any real length.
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
  // Only the head goes; what follows is the next request. The parsed request holds its own
  // strings, so it outlives the erase.
  c.in.erase(0, headLength);
  if (!parsed.request) {
    // After a bad head there is no telling where the next request starts, so the connection
    // closes.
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
    // Closing keeps the body's bytes from being taken for another request.
    respond(c, &request, plain(400), true);
    return;
  }
  const std::optional<std::string> path = HttpRequest::SafePath(request.target);
  if (!path) {
    respond(c, &request, plain(404), !request.keepAlive);
    return;
  }
  route(c, request, *path, now);
}

void Server::Impl::route(Connection& c, const HttpRequest& request, const std::string& path,
                         Clock::time_point now) {
  // Streams need the whole path to match and come first, so one can sit beneath a route's prefix.
  for (const Internal::StreamRoute& stream : streams) {
    if (stream.path == path) {
      startStream(c, request, stream, now);
      return;
    }
  }
  const bool close = !request.keepAlive;
  const Internal::Route* best = nullptr;
  for (const Internal::Route& route : routes) {
    // "/data/x.js" matches both "/" and "/data/", and the longer wins with 6 characters against 1.
    // Of two equal prefixes the one added first stays.
    if (path.compare(0, route.prefix.size(), route.prefix) == 0 &&
        (!best || route.prefix.size() > best->prefix.size())) {
      best = &route;
    }
  }
  if (!best) {
    respond(c, &request, plain(404), close);
  } else if (best->handler) {
    // Must not throw: nothing between here and Run() catches it.
    std::optional<Response> response = best->handler(path);
    respond(c, &request, response ? *response : plain(404), close);
  } else {
    serveFile(c, request, *best, path, close);
  }
}

// Only fills c.out and switches to Writing; loop() calls write() afterwards. Whatever c.out held
// is replaced.
void Server::Impl::respond(Connection& c, const HttpRequest* request, const Response& response,
                           bool close) {
  std::string& out = c.out;
  out = "HTTP/1.1 " + std::to_string(response.status) + " " + Internal::reason(response.status) +
        "\r\n";
  out += "Content-Type: " + response.contentType + "\r\n";
  // A HEAD answer also states the full body's length, although the body is left out below.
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
    // Every bit of progress renews the deadline, so a slow client may take long but a stalled one
    // is dropped.
    c.deadline = now + options.writeTimeout;
    c.lastSend = now;
  }
  if (c.closed || c.pending()) return;
  // A stream stays open once drained; emptying the buffer lets the next events start at 0.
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
  // Must come before answer(), whose new output, state and deadline it would otherwise wipe out.
  startReading(c, now);
  if (!c.in.empty()) answer(c, now);  // a request sent right behind the last one
}

Server::Impl::Clock::time_point Server::Impl::pollSet(int stopFd, Clock::time_point now,
                                                      std::vector<pollfd>& fds,
                                                      std::vector<Connection*>& polled) {
  const bool accepting = now >= acceptPausedUntil;
  // loop() relies on these three places and finds connection i at i + 3, so a paused listener
  // keeps its slot with no events asked for.
  fds.assign({{stopFd, POLLIN, 0},
              {wake.get(), POLLIN, 0},
              {listener.get(), static_cast<short>(accepting ? POLLIN : 0), 0}});
  polled.clear();
  Clock::time_point next = now + std::chrono::seconds(1);
  if (!accepting) next = std::min(next, acceptPausedUntil);
  for (Connection& c : connections) {
    // While an answer is going out, the next request waits in the socket.
    short events = c.state == Connection::State::Writing ? 0 : POLLIN;
    if (c.pending()) events |= POLLOUT;
    fds.push_back({c.fd.get(), events, 0});
    polled.push_back(&c);
    // A stream with nothing to send is idle by nature, so its write deadline does not count.
    if (c.state != Connection::State::Streaming || c.pending()) next = std::min(next, c.deadline);
    if (c.state == Connection::State::Streaming) {
      next = std::min(next, c.lastSend + options.heartbeat);
    }
  }
  return next;
}

void Server::Impl::expire(Clock::time_point now) {
  for (Connection& c : connections) {
    if (c.closed) continue;
    if (c.state == Connection::State::Streaming) {
      tendStream(c, now);
    } else if (now >= c.deadline) {
      c.closed = true;
    }
  }
  // Destroying a connection closes its socket.
  connections.remove_if([](const Connection& c) { return c.closed; });
}

void Server::Impl::loop(int stopFd) {
  std::vector<pollfd> fds;
  std::vector<Connection*> polled;
  while (true) {
    const Clock::time_point now = Clock::now();
    const Clock::time_point next = pollSet(stopFd, now, fds, polled);
    // Rounds down: 5.7 ms waits 5, and the next round handles the rest. A passed deadline is
    // raised to 0, since poll() takes a negative timeout as no limit.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    const int ready =
        ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait, 0)));
    // An interrupted poll() carries on as a round with nothing ready, since pollSet() zeroed every
    // revents.
    if (ready < 0 && errno != EINTR) {
      throw std::runtime_error(std::string("the server stopped: poll: ") + std::strerror(errno));
    }
    // Checked before any other work; answers still going out are not finished.
    if (fds[0].revents) return;
    const Clock::time_point after = Clock::now();
    if (fds[1].revents & POLLIN) deliver(after);
    for (std::size_t i = 0; i < polled.size(); ++i) {
      Connection& c = *polled[i];
      const short revents = fds[i + 3].revents;
      if (c.closed) continue;
      // poll() reports a hang-up or error even when not asked to, and recv() then tells which it
      // was.
      if (revents & (POLLIN | POLLHUP | POLLERR)) read(c, after);
      // Tests for output rather than POLLOUT, so an answer read() has just made goes out in the
      // same round.
      if (!c.closed && c.pending()) write(c, after);
    }
    if (fds[2].revents & POLLIN) accept();
    // Comes last because removal leaves stale pointers in polled until pollSet() refills it.
    expire(after);
  }
}

void Server::Run(int stopFd) {
  impl_->loop(stopFd);
}

}  // namespace Http
