/*
 * A run of blanks is only remembered, then written as one space before the next other character,
 * so leading and trailing runs disappear.
 */
#include "framework/OneLine.h"

namespace TAVO {

std::string OneLine(std::string_view text) {
  std::string out;
  bool blank = false;
  for (const char c : text) {
    if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

}  // namespace TAVO
