// Any bytes as a request head: the parser gives a request or an error status, never a crash;
// a path it lets through never climbs out of the served tree or names a hidden file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/HttpRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Http::HttpRequest::Parsed parsed = Http::HttpRequest::Parse(text);
  if (parsed.request ? parsed.status != 200 : parsed.status < 400) std::abort();
  for (const std::string_view target :
       {text, parsed.request ? std::string_view(parsed.request->target) : std::string_view()}) {
    const auto path = Http::HttpRequest::SafePath(target);
    if (!path) continue;
    if (path->empty() || path->front() != '/' || path->find("/.") != std::string::npos ||
        path->find("//") != std::string::npos || path->find('\0') != std::string::npos) {
      std::abort();
    }
  }
  return 0;
}
