#ifndef TAVO_FASTJSON_QUICKSCAN_H
#define TAVO_FASTJSON_QUICKSCAN_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <json/value.h>

#include "fastjson/JsonTreeReader.h"

namespace FastJson {

// How a quick scan ended: the whole text read (`done`), the handler said no (`refused`),
// or something it leaves to the full parser (`unsure`): escapes, NaN and infinities,
// numbers of many digits, and anything that is not plain JSON.
enum class Scan { done, refused, unsure };

// A JSON number at `p` (advanced past it): `done` with it decoded exactly as NumberOfText
// would; `refused` when it is plain JSON but left to NumberOfText (more than 15
// significant digits, or a power of ten beyond 22); `unsure` for anything else (more than
// 17 integer digits, exponents of three digits or more, NaN and infinities, bad grammar).
Scan QuickNumber(const char*& p, const char* end, DecodedNumber& number);
// The rest of a number with a fraction or an exponent at `p`, after its sign and the
// integer digits (`digits`, `significant` of them, none when the integer part is 0).
Scan QuickReal(const char*& p, const char* end, bool negative, std::uint64_t digits,
               int significant, DecodedNumber& number);

// The plain JSON that spills are made of, read in one pass with the handler calls the
// full parser would make for it (numbers decoded as NumberOfText does). Whatever the scan
// is unsure of, the full parser reads again from the start, so the scan never has to be
// right about anything but plain text.
template <typename Handler>
class QuickScanner {
 public:
  QuickScanner(std::string_view text, Handler& handler)
      : _p(text.data()), _end(text.data() + text.size()), _handler(handler) {
    _open.reserve(16);
  }

  Scan run() {
    skipSpace();
    for (;;) {
      if (const Scan scan = value(); scan != Scan::done) return scan;
      if (!_ended) continue;  // a container opened: its first element or member's value next
      bool finished = false;
      if (const Scan scan = afterValue(finished); scan != Scan::done || finished) return scan;
      if (_open.back() == '{') {
        if (const Scan scan = member(); scan != Scan::done) return scan;
      }
    }
  }

 private:
  static Scan said(bool ok) { return ok ? Scan::done : Scan::refused; }

  void skipSpace() {
    while (_p != _end && (*_p == ' ' || *_p == '\n' || *_p == '\r' || *_p == '\t')) ++_p;
  }

  // A string without escapes or control characters, after its opening quote; its bytes
  // stay where they are.
  bool plainString(const char*& begin, unsigned& size) {
    begin = _p;
    for (; _p != _end; ++_p) {
      const auto c = static_cast<unsigned char>(*_p);
      if (c == '"') {
        size = static_cast<unsigned>(_p++ - begin);
        return true;
      }
      if (c == '\\' || c < 0x20) return false;
    }
    return false;
  }

  bool word(std::string_view w) {
    if (static_cast<std::size_t>(_end - _p) < w.size() || std::string_view(_p, w.size()) != w)
      return false;
    _p += w.size();
    return true;
  }

  // A container opened: `done` when a member or an element follows, else ended at once.
  Scan container(char kind) {
    ++_p;
    if (!(kind == '{' ? _handler.StartObject() : _handler.StartArray())) return Scan::refused;
    skipSpace();
    if (_p != _end && *_p == (kind == '{' ? '}' : ']')) {
      ++_p;
      return said(kind == '{' ? _handler.EndObject(0) : _handler.EndArray(0));
    }
    _open.push_back(kind);
    _ended = false;
    return kind == '{' ? member() : Scan::done;
  }

  // One value; `_ended` tells whether it is complete (else a container was opened).
  Scan value() {
    _ended = true;
    if (_p == _end) return Scan::unsure;
    switch (*_p) {
      case '{':
      case '[':
        return container(*_p);
      case '"': {
        ++_p;
        const char* s = nullptr;
        unsigned n = 0;
        return plainString(s, n) ? said(_handler.String(s, n, true)) : Scan::unsure;
      }
      case 't':
        return word("true") ? said(_handler.Bool(true)) : Scan::unsure;
      case 'f':
        return word("false") ? said(_handler.Bool(false)) : Scan::unsure;
      case 'n':
        return word("null") ? said(_handler.Null()) : Scan::unsure;
      default:
        return number();
    }
  }

  Scan number() {
    DecodedNumber decoded;
    const char* const start = _p;
    const Scan scan = QuickNumber(_p, _end, decoded);
    if (scan == Scan::unsure) return scan;
    // Plain, but beyond the quick decoding: decoded as the full parser's numbers are.
    if (scan == Scan::refused &&
        !NumberOfText(std::string_view(start, static_cast<std::size_t>(_p - start)), decoded))
      return Scan::refused;
    return said(_handler.Number(decoded));
  }

  // After a complete value: the end of the text (`finished`), or the containers it closes
  // and then the comma before the next element or member.
  Scan afterValue(bool& finished) {
    for (;;) {
      skipSpace();
      if (_open.empty()) {
        finished = _p == _end;
        return finished ? Scan::done : Scan::unsure;
      }
      if (_p == _end) return Scan::unsure;
      const char closing = _open.back() == '{' ? '}' : ']';
      if (*_p != closing) break;
      ++_p;
      _open.pop_back();
      // The counts are the full parser's business; the handler does not ask.
      if (!(closing == '}' ? _handler.EndObject(0) : _handler.EndArray(0))) return Scan::refused;
    }
    if (*_p != ',') return Scan::unsure;
    ++_p;
    skipSpace();
    return Scan::done;
  }

  // A member's name and its colon; its value comes next.
  Scan member() {
    if (_p == _end || *_p != '"') return Scan::unsure;
    ++_p;
    const char* s = nullptr;
    unsigned n = 0;
    if (!plainString(s, n)) return Scan::unsure;
    if (!_handler.Key(s, n, true)) return Scan::refused;
    skipSpace();
    if (_p == _end || *_p != ':') return Scan::unsure;
    ++_p;
    skipSpace();
    return Scan::done;
  }

  const char* _p;
  const char* const _end;
  Handler& _handler;
  std::vector<char> _open;  // '{' or '[' of each container around the current value
  bool _ended = true;       // the last value is complete (not a container just opened)
};

template <typename Handler>
Scan QuickScan(std::string_view text, Handler& handler) {
  return QuickScanner<Handler>(text, handler).run();
}

}  // namespace FastJson

#endif
