#ifndef TAVO_EVENT_VIEWER_NUMBERTEXT_H
#define TAVO_EVENT_VIEWER_NUMBERTEXT_H

#include <cstddef>

// The text an output stream writes for a double with its default formatting (six
// significant digits, general notation: "%.6g"), in the C locale. `out` must hold
// kNumberTextSize characters; returns the length written (no terminating NUL).
constexpr std::size_t kNumberTextSize = 32;
std::size_t numberText(double value, char* out);

#endif
