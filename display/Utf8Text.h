#ifndef TAVO_DISPLAY_UTF8TEXT_H
#define TAVO_DISPLAY_UTF8TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

// Text from a file on its way into SVG, JSON or a terminal. A file may hold anything; what is
// written must be valid UTF-8 that XML accepts, and what reaches a terminal must not steer it.
namespace Display::Utf8Text {

// Valid UTF-8 holding only characters XML 1.0 allows (no C0 control but tab, line feed and
// carriage return; no U+FFFE or U+FFFF).
bool IsClean(std::string_view text);

// The text with every invalid sequence and every character XML does not allow replaced by
// U+FFFD.
std::string Cleaned(std::string_view text);

// The longest prefix of at most maxBytes bytes that does not split a UTF-8 sequence.
std::size_t CutPoint(std::string_view text, std::size_t maxBytes);

// For a terminal or a message: control characters (C0, DEL, C1) and invalid bytes escaped
// as \n, \t, \xNN or \u{NN}, and cut after maxBytes of the text with "..." when longer.
std::string ForTerminal(std::string_view text, std::size_t maxBytes = 120);

}  // namespace Display::Utf8Text

#endif
