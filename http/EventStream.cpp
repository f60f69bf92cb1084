/*
 * Keeps event-stream connections open and feeds them. Publish puts text into a queue under a mutex
 * and writes to the wake descriptor; deliver takes the queue over and appends the text to each
 * streaming connection of that path. Between events, tendStream sends heartbeats and closes
 * connections whose output has waited past its deadline. Published text is sent as it stands, so
 * it must already be framed the way EventText does it.
 */
#include <unistd.h>

#include <cstdint>

#include "http/HttpRequest.h"
#include "http/HttpServer.h"
#include "http/ServerParts.h"

namespace Http {

void Server::Impl::startStream(Connection& c, const HttpRequest& request,
                               const Internal::StreamRoute& stream, Clock::time_point now) {
  c.out =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
      "X-Content-Type-Options: nosniff\r\n";
  // HEAD gets the headers alone, and the connection closes once they are written.
  if (request.method == "HEAD") {
    c.out += "Connection: close\r\n\r\n";
    c.state = Connection::State::Writing;
    c.closeAfterWrite = true;
  } else {
    // The retry field asks the client to wait 2000 ms before reconnecting. The greeting follows in
    // the same buffer, ahead of any published event.
    c.out += "Connection: keep-alive\r\n\r\nretry: 2000\n\n";
    c.out += stream.greeting ? stream.greeting() : std::string();
    c.state = Connection::State::Streaming;
    // Only the address is kept, so the route must stay in place while the connection streams.
    c.stream = &stream;
  }
  c.sent = 0;
  c.deadline = now + options.writeTimeout;
  c.lastSend = now;
}

void Server::Impl::deliver(Clock::time_point now) {
  std::uint64_t count = 0;
  // Reads until nothing is left, which needs a non-blocking descriptor. Draining comes before
  // taking the queue, so that a later Publish leaves a fresh signal.
  while (::read(wake.get(), &count, sizeof count) > 0) {
  }
  std::vector<std::pair<std::string, std::string>> taken;
  {
    const std::lock_guard<std::mutex> lock(queueMutex);
    // The swap keeps the lock short; sending happens without it.
    taken.swap(queue);
  }
  for (const auto& [path, events] : taken) {
    for (Connection& c : connections) {
      if (c.state != Connection::State::Streaming || c.stream->path != path) continue;
      // Unsent bytes plus the new text must fit the limit; a client that reads too slowly is
      // dropped.
      if (c.out.size() - c.sent + events.size() > options.maxStreamBacklog) {
        c.closed = true;
        continue;
      }
      // The deadline restarts only when nothing was waiting, so new events do not extend the time
      // of a stalled client.
      if (!c.pending()) c.deadline = now + options.writeTimeout;
      c.out += events;
      write(c, now);
    }
  }
}

void Server::Impl::tendStream(Connection& c, Clock::time_point now) {
  if (c.pending() && now >= c.deadline) {
    c.closed = true;
  } else if (!c.pending() && now >= c.lastSend + options.heartbeat) {
    // Replacing the buffer loses nothing, as this branch requires that no output is pending.
    c.out = "event: heartbeat\ndata:\n\n";
    c.sent = 0;
    c.lastSend = now;
    c.deadline = now + options.writeTimeout;
    write(c, now);
  }
}

void Server::Stream(const std::string& path, std::function<std::string()> greeting) {
  impl_->streams.push_back({path, std::move(greeting)});
}

void Server::Publish(const std::string& streamPath, std::string events) {
  {
    // The text is queued before the wake-up, so the woken side finds it.
    const std::lock_guard<std::mutex> lock(impl_->queueMutex);
    impl_->queue.emplace_back(streamPath, std::move(events));
  }
  const std::uint64_t one = 1;
  (void)!::write(impl_->wake.get(), &one, sizeof one);
}

// For the data "a\nb" the result has the lines "data: a" and "data: b"; empty data still gives one
// data line.
std::string Server::EventText(std::string_view event, std::string_view data) {
  std::string text = "event: ";
  text += event;
  text += '\n';
  // Each line of the data is a data field of its own; the client joins them with newlines.
  std::size_t start = 0;
  while (true) {
    const std::size_t end = data.find('\n', start);
    text += "data: ";
    // On the last line end is npos, and substr cuts the oversized length to what remains.
    text += data.substr(start, end - start);
    text += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // The blank line makes the client dispatch the event.
  text += '\n';
  return text;
}

}  // namespace Http
