#ifndef TAVO_HTTP_SERVERPARTS_H
#define TAVO_HTTP_SERVERPARTS_H

// The server's insides, shared by its files: setup and routes (HttpServer.cpp), the poll loop
// and the connections (ServerLoop.cpp), file serving (FileServing.cpp) and the event streams
// (EventStream.cpp). Not for use outside the server.

#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/HttpServer.h"

namespace Http {

struct HttpRequest;

namespace Internal {

using Clock = std::chrono::steady_clock;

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

std::string lower(std::string_view s);
const char* reason(int status);
// "STATUS REASON" as a plain-text answer.
Response plain(int status);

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

  bool allows(const std::optional<std::string>& header) const;
  static bool parsePort(const std::string& text, int& port);
};

}  // namespace Internal

struct Server::Impl {
  using Clock = Internal::Clock;
  using Connection = Internal::Connection;

  ServerOptions options;
  Internal::FileDescriptor listener;
  Internal::FileDescriptor wake;
  int port = 0;
  std::string address;  // numeric, as bound
  bool ipv6 = false;
  bool wildcard = false;
  bool loopback = false;
  Internal::HostNames hosts;
  std::vector<Internal::Route> routes;
  std::list<Internal::StreamRoute> streams;  // stable addresses: connections point at them
  std::list<Connection> connections;

  // Out of descriptors: the waiting connections stay in the kernel's queue for a moment,
  // rather than poll() reporting the listener ready over and over.
  Clock::time_point acceptPausedUntil;

  std::mutex queueMutex;
  std::vector<std::pair<std::string, std::string>> queue;

  void bind();
  void nameHosts();
  void loop(int stopFd);
  // Fills fds (stop, wake, listener, then one per connection in polled); the time by which
  // poll() must return.
  Clock::time_point pollSet(int stopFd, Clock::time_point now, std::vector<pollfd>& fds,
                            std::vector<Connection*>& polled);
  void expire(Clock::time_point now);
  void accept();
  void read(Connection& c, Clock::time_point now);
  void write(Connection& c, Clock::time_point now);
  void answer(Connection& c, Clock::time_point now);
  void route(Connection& c, const HttpRequest& request, const std::string& path,
             Clock::time_point now);
  void serveFile(Connection& c, const HttpRequest& request, const Internal::Route& route,
                 const std::string& path, bool close);
  void respond(Connection& c, const HttpRequest* request, const Response& response, bool close);
  void startStream(Connection& c, const HttpRequest& request, const Internal::StreamRoute& stream,
                   Clock::time_point now);
  void deliver(Clock::time_point now);
  // Keeps a stream's line alive, or drops a client that takes nothing.
  void tendStream(Connection& c, Clock::time_point now);
  void startReading(Connection& c, Clock::time_point now);
};

}  // namespace Http

#endif
