#ifndef TAVO_HTTP_HTTPSERVER_H
#define TAVO_HTTP_HTTPSERVER_H

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Http {

// The server could not listen: what() names the address and port and what was wrong. Other
// failures (a directory to serve that cannot be opened) are plain std::runtime_error.
class ServerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Response {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
};

struct ServerOptions {
  std::string bindAddress = "127.0.0.1";  // a numeric address or a name of this machine
  int port = 8000;                        // 0: any free port
  bool tryNextPorts = false;         // when the port is taken, the first free one of the next 100
  std::size_t maxConnections = 256;  // beyond, a new connection gets 503 and is closed
  // A request head must arrive whole within this time of its first byte.
  std::chrono::milliseconds requestTimeout{10000};
  // A kept-alive connection without a new request is closed after this time.
  std::chrono::milliseconds idleTimeout{30000};
  // A client that takes nothing of its answer for this long is dropped.
  std::chrono::milliseconds writeTimeout{30000};
  // Every open event stream gets a "heartbeat" event this often, so that both ends notice a
  // dead line.
  std::chrono::milliseconds heartbeat{10000};
  // An event stream whose client lags this many bytes behind is dropped (it reconnects).
  std::size_t maxStreamBacklog = std::size_t{64} << 20;
};

// A small HTTP/1.1 server for pages on this machine or a control-room network: one thread
// runs every connection through poll(), so a thousand idle clients cost no threads. It
// answers GET and HEAD only (405 otherwise), answers only to its own address in the Host
// header (against DNS rebinding), serves files only from beneath the directories it is given
// (never through a link that leads out, never a listing, never a name beginning with '.'),
// and pushes Server-Sent Events to the clients of its streams.
class Server {
 public:
  // Binds and listens; throws ServerError.
  explicit Server(const ServerOptions& options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const;
  // "http://HOST:PORT/", HOST the bound address, or this machine's name for a wildcard one.
  std::string url() const;
  // Bound to every address (0.0.0.0 or ::): reachable from other machines.
  bool wildcard() const;
  // Bound to an address other machines can reach.
  bool reachableFromOutside() const;

  // The routes, set up before Run(). A path is matched against the longest prefix; a prefix
  // ends with '/'.
  // Files beneath root: "PREFIX/a/b.js" is root/a/b.js, "PREFIX/" and "PREFIX/dir/" their
  // index file.
  void ServeDirectory(const std::string& prefix, const std::filesystem::path& root,
                      const std::string& index = "index.html");
  // Answers from memory; nothing means 404. Runs on the serving thread: keep it quick.
  using Handler = std::function<std::optional<Response>(const std::string& path)>;
  void Handle(const std::string& prefix, Handler handler);
  // An event stream at exactly this path: a new client gets greeting()'s events first, then
  // everything published to the stream.
  void Stream(const std::string& path, std::function<std::string()> greeting);

  // Sends events (text made by EventText) to every client of a stream. Any thread.
  void Publish(const std::string& streamPath, std::string events);
  static std::string EventText(std::string_view event, std::string_view data);

  // Serves until stopFd is readable (a signalfd, an eventfd, a pipe).
  void Run(int stopFd);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace Http

#endif
