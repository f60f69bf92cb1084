#ifndef TAVO_FRAMEWORK_ONELINE_H
#define TAVO_FRAMEWORK_ONELINE_H

#include <string>
#include <string_view>

namespace TAVO {

// The text with every run of blanks (newlines included) made one space and none at the ends:
// messages may come over several lines (the JSON parser's do), a log line must stay one line.
std::string OneLine(std::string_view text);

}  // namespace TAVO

#endif
