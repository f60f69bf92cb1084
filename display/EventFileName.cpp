/*
 * Takes the three numbers out of an event file's name and formats them as a readable key. Parse
 * checks the fixed prefix and suffix, then lets readNumber consume the rest piece by piece, so
 * success means that nothing is left over.
 */
#include "display/EventFileName.h"

#include <charconv>

namespace Display {

namespace {

// Reads a decimal integer (with an optional '-') up to `end`; false unless all of it is one.
bool readNumber(std::string_view& text, char end, long long& value) {
  const std::size_t stop = text.find(end);
  if (stop == std::string_view::npos || stop == 0) return false;
  const char* first = text.data();
  const char* last = text.data() + stop;
  const auto [ptr, ec] = std::from_chars(first, last, value);
  // from_chars stops at the first character that is no digit, so "12a" parses but ends before last
  // and is refused.
  if (ec != std::errc() || ptr != last) return false;
  text.remove_prefix(stop + 1);
  return true;
}

}  // namespace

std::optional<EventFileName> EventFileName::Parse(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  constexpr std::string_view prefix = "OSKEEvent_";
  constexpr std::string_view suffix = ".heprep";
  if (name.size() <= prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - suffix.size()) != suffix) {
    return std::nullopt;
  }
  name.remove_prefix(prefix.size());
  name.remove_suffix(suffix.size() - 1);  // keep the '.' as the last number's end
  EventFileName numbers;
  // For OSKEEvent_12_6_3.heprep the name is now "12_6_3."; the calls leave "6_3.", then "3.", then
  // nothing.
  if (!readNumber(name, '_', numbers.run) || !readNumber(name, '_', numbers.spill) ||
      !readNumber(name, '.', numbers.event) || !name.empty()) {
    return std::nullopt;
  }
  return numbers;
}

std::string EventFileName::key() const {
  return "run " + std::to_string(run) + " spill " + std::to_string(spill) + " event " +
         std::to_string(event);
}

}  // namespace Display
