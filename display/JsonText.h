#ifndef TAVO_DISPLAY_JSONTEXT_H
#define TAVO_DISPLAY_JSONTEXT_H

#include <string>
#include <string_view>

// Appending JSON text to a string, for writers that produce large documents in one pass.
namespace Display::JsonText {

// A JSON string literal: quotes, backslashes and control characters escaped; other bytes
// (UTF-8 text) as they are.
void appendString(std::string& out, std::string_view text);

// The shortest digits that read back as the same double. Only finite values have a JSON
// form: callers keep NaN and infinities out.
void appendNumber(std::string& out, double value);

void appendInteger(std::string& out, long long value);

// A value given as text: a JSON number when the whole text is a finite decimal number
// (as JSON writes numbers), else a JSON string.
void appendValue(std::string& out, std::string_view text);

}  // namespace Display::JsonText

#endif
