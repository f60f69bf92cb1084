/*
 * Checks, repairs, shortens and escapes text that may not be valid UTF-8. The three functions that
 * walk the text share one strict decoder, which reports a bad sequence as length 0, and each must
 * then choose its own step forward or it would loop for ever. Cutting looks only at byte patterns
 * and needs no decoding.
 */
#include "display/Utf8Text.h"

#include <cstdint>
#include <cstdio>

namespace Display::Utf8Text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid sequence at text[i] and its code point; 0 when invalid.
std::size_t sequenceAt(std::string_view text, std::size_t i, std::uint32_t& code) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  std::size_t length = 0;
  std::uint32_t min = 0;
  // Leads 0xC0 and 0xC1 could only spell values below 0x80 in two bytes, and leads above 0xF4 only
  // values past U+10FFFF, so neither is accepted.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), surrogates and values out of
  // range. The code is already overwritten by then, so callers must test the length first.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// The bytes one U+FFFD stands for at an invalid sequence: its lead byte and whatever follows
// that could still have continued it (the maximal subpart, as the Unicode standard advises).
std::size_t invalidLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                       : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                      : 1;
  std::size_t k = 1;
  for (; k < length && i + k < text.size(); ++k) {
    unsigned char lo = 0x80, hi = 0xBF;
    // Only the second byte has a narrower range after these leads, matching the overlong,
    // surrogate and upper limits in sequenceAt. Thus ED A0 80 stops after one byte and becomes
    // three replacements, while E2 82 before a letter becomes one.
    if (k == 1) {
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    }
    if (byte(i + k) < lo || byte(i + k) > hi) break;
  }
  return k;
}

// Surrogates need no test here because sequenceAt has already refused them.
bool xmlAllows(std::uint32_t code) {
  if (code < 0x20) return code == '\t' || code == '\n' || code == '\r';
  return code != 0xFFFE && code != 0xFFFF;
}

}  // namespace

bool IsClean(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Plain ASCII skips the decoder.
    if (c >= 0x20 && c < 0x80) {
      ++i;
      continue;
    }
    std::uint32_t code = 0;
    const std::size_t length = sequenceAt(text, i, code);
    if (!length || !xmlAllows(code)) return false;
    i += length;
  }
  return true;
}

std::string Cleaned(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t code = 0;
    const std::size_t length = sequenceAt(text, i, code);
    if (length && xmlAllows(code)) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += kReplacement;
      // A valid but forbidden character is replaced whole; invalidLength returns at least 1, so
      // the loop moves on.
      i += length ? length : invalidLength(text, i);
    }
  }
  return out;
}

std::size_t CutPoint(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text.size();
  // The byte at the cut is the first one dropped, so a continuation byte there means a split: for
  // 61 E2 82 AC and a limit of 2 the cut moves back to 1.
  std::size_t cut = maxBytes;
  // Back over continuation bytes to the start of the sequence they belong to.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

std::string ForTerminal(std::string_view text, std::size_t maxBytes) {
  // The limit applies to the input, so escapes and the dots can make the result longer than
  // maxBytes.
  const bool cut = text.size() > maxBytes;
  if (cut) text = text.substr(0, CutPoint(text, maxBytes));
  std::string out;
  out.reserve(text.size() + 8);
  char escape[16];
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t code = 0;
    const std::size_t length = sequenceAt(text, i, code);
    if (!length) {
      // Each invalid byte is shown by itself, so none of the input's bytes is hidden.
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(text[i]));
      out += escape;
      ++i;
      continue;
    }
    if (code == '\n') {
      out += "\\n";
    } else if (code == '\t') {
      out += "\\t";
    } else if (code == '\\') {
      // Doubled so that a backslash and n in the text differ from an escaped line feed.
      out += "\\\\";
    } else if (code < 0x20 || code == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(code));
      out += escape;
    } else if (code >= 0x80 && code < 0xA0) {
      std::snprintf(escape, sizeof escape, "\\u{%02X}", static_cast<unsigned>(code));
      out += escape;
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  if (cut) out += "...";
  return out;
}

}  // namespace Display::Utf8Text
