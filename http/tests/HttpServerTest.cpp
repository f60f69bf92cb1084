/*
 * Drives a real server over loopback TCP and judges it by the raw text its clients receive and by
 * whether it closes on them. Each test builds a server on a free port, registers its routes,
 * starts the serving thread and only then talks to it through blocking client sockets. The
 * server's destructor stops the loop through an eventfd and joins the thread. Limits are set low
 * where a test has to reach them, so several checks depend on real elapsed time.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "http/HttpServer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A server on a free loopback port, run on a thread of its own for the test's time.
class RunningServer {
 public:
  explicit RunningServer(Http::ServerOptions options = {}) {
    options.port = 0;
    // The constructor already listens, so port() is valid before start().
    server_ = std::make_unique<Http::Server>(options);
  }
  ~RunningServer() {
    // An eventfd takes an 8-byte integer; a nonzero count makes it readable, which ends Run(). The
    // join must come before the descriptor is closed and the server destroyed, since the thread
    // uses both.
    const std::uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    ::close(stop_);
  }
  Http::Server& operator*() { return *server_; }
  Http::Server* operator->() { return server_.get(); }
  // Call it once, after the routes are set up: assigning to a std::thread that is still joinable
  // terminates the process.
  void start() {
    thread_ = std::thread([this] { server_->Run(stop_); });
  }
  int port() const { return server_->port(); }

 private:
  std::unique_ptr<Http::Server> server_;
  int stop_ = ::eventfd(0, EFD_CLOEXEC);
  std::thread thread_;
};

class Client {
 public:
  explicit Client(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A fatal gtest assertion cannot be used in a constructor, so a failed connect is recorded and
    // the test goes on.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "connect";
  }
  ~Client() { ::close(fd_); }
  // The server may have dropped this client already; without MSG_NOSIGNAL such a send could kill
  // the test by SIGPIPE.
  void send(const std::string& text) const {
    (void)!::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
  }
  // What arrives until the server closes, `until` shows up, or the time is up.
  std::string receive(std::chrono::milliseconds limit, const std::string& until = "") {
    const Clock::time_point end = Clock::now() + limit;
    while (Clock::now() < end && (until.empty() || got_.find(until) == std::string::npos)) {
      pollfd p{fd_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      // The end may pass after the loop's check, and a negative timeout would make poll() wait
      // forever, hence the floor of 0.
      if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) break;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // An orderly close (0) and an error such as a reset (-1) both count as closed. A timeout
      // does not, so closed() means something only after a receive() that ran into the end.
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got_.append(buffer, static_cast<std::size_t>(n));
    }
    // Everything since the client connected, not just this call's share; `until` can match earlier
    // text too.
    return got_;
  }
  bool closed() const { return closed_; }

 private:
  int fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::string got_;
  bool closed_ = false;
};

std::string get(int port, const std::string& target, const std::string& host) {
  Client c(port);
  // Connection: close lets receive() end with the answer instead of waiting out its 5 seconds.
  c.send("GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
  return c.receive(5s);
}

int statusOf(const std::string& response) {
  // "HTTP/1.1 " is 9 characters, so the code sits at 9 to 11. A connection closed without an
  // answer gives 0.
  return response.size() > 12 ? std::stoi(response.substr(9, 3)) : 0;
}

Http::Response hello(const std::string&) {
  return {200, "text/plain", "hello"};
}

TEST(HttpServer, AnswersOnlyToItsOwnAddressInTheHostHeader) {
  RunningServer server;
  server->Handle("/", hello);
  server.start();
  const std::string port = std::to_string(server.port());
  // Case and one trailing dot do not matter, but the port must match exactly: for port 40000 the
  // sixth row asks for 140000. An empty Host header is refused like a foreign one.
  const std::pair<std::string, int> cases[] = {
      {"127.0.0.1:" + port, 200},
      {"localhost:" + port, 200},
      {"LOCALHOST.:" + port, 200},
      {"[::1]:" + port, 200},
      {"127.0.0.1", 403},  // port 80 is not ours
      {"127.0.0.1:1" + port, 403},
      {"evil.example:" + port, 403},  // a rebound name
      {"localhost.evil.example:" + port, 403},
      {"127.0.0.1:" + port + "@evil", 403},
      {"", 403},
  };
  for (const auto& [host, status] : cases) {
    EXPECT_EQ(statusOf(get(server.port(), "/", host)), status) << host;
  }
}

TEST(HttpServer, DropsIdleAndSlowClientsAndHoldsOneThreadForAll) {
  Http::ServerOptions options;
  options.requestTimeout = 300ms;
  options.idleTimeout = 300ms;
  options.maxConnections = 64;
  RunningServer server(options);
  server->Handle("/", hello);
  const auto threads = [] {
    // Linux lists one entry per thread of the process here.
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                         std::filesystem::directory_iterator());
  };
  const auto before = threads();
  server.start();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";

  Client silent(server.port());
  Client slow(server.port());
  Client idle(server.port());
  idle.send("GET / HTTP/1.1\r\n" + host + "\r\n");
  EXPECT_NE(idle.receive(2s, "hello").find("hello"), std::string::npos);
  const Clock::time_point start = Clock::now();
  // The head's time runs from its first byte, so 800 ms of trickling overruns the 300 ms limit
  // although no single pause does.
  for (int i = 0; i < 8; ++i) {  // a byte every 100 ms never makes a head
    slow.send("G");
    std::this_thread::sleep_for(100ms);
  }
  for (Client* c : {&silent, &slow, &idle}) {
    c->receive(3s);
    EXPECT_TRUE(c->closed());
  }
  // The 800 ms of sending are included, which leaves about 1.2 s for all three closes to be seen.
  EXPECT_LT(Clock::now() - start, 2s);

  // More clients than it takes: the surplus is told so, and no thread is added for any.
  std::vector<std::unique_ptr<Client>> many;
  for (int i = 0; i < 80; ++i) many.push_back(std::make_unique<Client>(server.port()));
  // Long enough to accept the crowd, yet shorter than the 300 ms timeouts, so accepted clients
  // still count as connected.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(threads(), before + 1);
  int busy = 0;
  for (auto& c : many) busy += c->receive(50ms).find(" 503 ") != std::string::npos;
  // 80 clients against 64 places leave at least 16 to turn away.
  EXPECT_GE(busy, 16);
  // Closing them frees the places for the last request, which must be served normally again.
  many.clear();
  EXPECT_EQ(statusOf(get(server.port(), "/", "127.0.0.1:" + std::to_string(server.port()))), 200);
}

TEST(HttpServer, StreamsGreetEachClientAndPushToAllAndDropOneThatLags) {
  Http::ServerOptions options;
  options.maxStreamBacklog = 1 << 20;
  RunningServer server(options);
  int greetings = 0;
  server->Stream("/push", [&] {
    return Http::Server::EventText("hello", "client " + std::to_string(++greetings));
  });
  server.start();
  const std::string request =
      "GET /push HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n";
  Client a(server.port());
  Client b(server.port());
  a.send(request);
  // Waiting for this greeting before b asks fixes the numbering: a is client 1, b is client 2.
  EXPECT_NE(a.receive(2s, "client 1\n\n").find("event: hello\ndata: client 1\n\n"),
            std::string::npos);
  b.send(request);
  EXPECT_NE(b.receive(2s, "client 2\n\n").find("text/event-stream"), std::string::npos);

  Client lagging(server.port());  // never reads
  lagging.send(request);
  // Time for the stream to open before the first publish; reading the greeting instead would drain
  // the socket.
  std::this_thread::sleep_for(200ms);
  const std::string big(300000, 'x');
  // 40 events of 300000 bytes make 12 MB, far over the 1 MiB backlog. Clients a and b read between
  // publishes to keep up, while the lagging one's data piles up once the kernel's buffers are
  // full.
  for (int i = 0; i < 40; ++i) {
    server->Publish("/push", Http::Server::EventText("big", big));
    a.receive(20ms);
    b.receive(20ms);
  }
  // A line break in the data must become a second data: line, since a bare one would break the
  // event's framing.
  server->Publish("/push", Http::Server::EventText("news", "two\nlines"));
  for (Client* c : {&a, &b}) {
    EXPECT_NE(c->receive(10s, "lines\n\n").find("event: news\ndata: two\ndata: lines\n\n"),
              std::string::npos);
    EXPECT_FALSE(c->closed());
  }
  // Reading only now yields what was sent before the drop, less than the full 12 MB, and then the
  // close that closed() reports.
  EXPECT_LT(lagging.receive(2s).size(), 40 * big.size());
  EXPECT_TRUE(lagging.closed());
}

}  // namespace
