/*
 * Reads a tree of geometry text files into OskeModule nodes and works out where each one sits in
 * the global frame. The public constructor runs a Builder, which loads a file, parses it line by
 * line and recurses into Module blocks and into the ".dat" files they name. Nodes are filled as
 * plain Impl records and wrapped in an OskeModule once their own daughters are complete, which is
 * when those daughters learn their mother. Global placement comes last, from the root down,
 * because it follows the mother links. An error at any stage leaves as an exception, so a
 * constructed root always holds a whole tree.
 */
#include "framework/OskeModule.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>
#include <system_error>
#include <utility>

#include "framework/Exception.h"
#include "framework/Geometry.h"

namespace {

namespace fs = std::filesystem;
using Matrix = std::array<double, 9>;

// The Builder runs inside the root's constructor, so all failures here name that as their
// location.
constexpr const char* kLocation = "OskeModule::OskeModule";

// Limits that keep a broken or hostile file from exhausting the process: real geometry is a few
// dozen short lines per file and a handful of levels deep.
constexpr int kMaxDepth = 64;
// Counts Module statements as they are parsed: a file placed twice adds its modules twice.
constexpr std::size_t kMaxModules = 100000;
constexpr std::size_t kMaxLineLength = std::size_t{1} << 20;
constexpr std::size_t kMaxTotalSize = std::size_t{64} << 20;  // parsed, over all files of a tree
constexpr std::size_t kMaxQuoted = 40;
constexpr std::size_t kMaxQuotedPath = 1024;

constexpr Matrix kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};

// The noreturn attribute is relied on: the switch in readVector has no break after its failing
// cases.
[[noreturn]] void fail(const std::string& message) {
  throw TAVO::Exceptions::Exception(TAVO::Exceptions::recoverable, message, kLocation);
}

[[noreturn]] void failAt(const std::string& file, int line, const std::string& what) {
  fail(file + ":" + std::to_string(line) + ": " + what);
}

// A token as it may appear in a message: quoted, shortened, with unprintable bytes escaped so
// that binary garbage cannot garble the report.
std::string quote(std::string_view text, std::size_t maxLength = kMaxQuoted) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  const std::size_t n = std::min(text.size(), maxLength);
  for (std::size_t i = 0; i < n; ++i) {
    // Unsigned, so that the shift below gives an index from 0 to 15 for high bytes too: byte 0xe9
    // is written as \xe9.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
  }
  // The limit counts bytes of the input; escaping can make the quoted text up to four times as
  // long.
  if (text.size() > n) out += "...";
  out += "\"";
  return out;
}

// The fresh result keeps the output apart from both inputs, as Multiply3x3 requires, so a caller
// may assign it over one of its arguments.
Matrix multiply(const Matrix& a, const Matrix& b) {
  Matrix m{};
  TAVO::Geometry::Multiply3x3(a, b, m);
  return m;
}

// R = Rz(az) * Ry(ay) * Rx(ax), right-handed, angles in radians.
Matrix rotationMatrix(const TAVO::ThreeVector& angles) {
  const double cx = std::cos(angles.x()), sx = std::sin(angles.x());
  const double cy = std::cos(angles.y()), sy = std::sin(angles.y());
  const double cz = std::cos(angles.z()), sz = std::sin(angles.z());
  const Matrix rx{1, 0, 0, 0, cx, -sx, 0, sx, cx};
  const Matrix ry{cy, 0, sy, 0, 1, 0, -sy, 0, cy};
  const Matrix rz{cz, -sz, 0, sz, cz, 0, 0, 0, 1};
  // The rightmost matrix acts first on a column vector: x, then y, then z, about fixed axes. With
  // az = pi/2 alone, (1, 0, 0) turns into (0, 1, 0).
  return multiply(rz, multiply(ry, rx));
}

// Newline is not listed because LineReader has already cut the lines there. Carriage return is, so
// files with CRLF line ends read the same.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Splits a line into tokens after dropping its comment; braces are tokens of their own even
// when written against a name.
std::vector<std::string_view> tokenize(std::string_view line) {
  // A "#" starts a comment wherever it stands, even in the middle of a name.
  const std::size_t hash = line.find('#');
  if (hash != std::string_view::npos) line = line.substr(0, hash);
  // The tokens are views into the line, so they last only as long as the file's text does. "Module
  // A{ # x" gives "Module", "A" and "{".
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    if (isSpace(line[i])) {
      ++i;
    } else if (line[i] == '{' || line[i] == '}') {
      tokens.push_back(line.substr(i, 1));
      ++i;
    } else {
      const std::size_t start = i;
      while (i < line.size() && !isSpace(line[i]) && line[i] != '{' && line[i] != '}') ++i;
      tokens.push_back(line.substr(start, i - start));
    }
  }
  return tokens;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // the suffix.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Hands out the lines of one file's text, counting them for the messages.
class LineReader {
 public:
  // Keeps views and references, not copies: the text, both strings and the counter must outlive
  // the reader.
  LineReader(std::string_view text, const std::string& file, const std::string& directory,
             std::size_t& parsed)
      : _text(text), _file(file), _directory(directory), _parsed(parsed) {}

  bool next(std::string_view& line) {
    if (_pos >= _text.size()) return false;
    ++_line;
    // The last line may lack a newline; find then gives npos, which min turns into the end of the
    // text. A newline at the very end does not produce an extra empty line.
    const std::size_t end = std::min(_text.find('\n', _pos), _text.size());
    if (end - _pos > kMaxLineLength)
      failAt(_file, _line, "line longer than " + std::to_string(kMaxLineLength) + " characters");
    line = _text.substr(_pos, end - _pos);
    // The 1 stands for the newline and is added even when the last line has none, so "abc" counts
    // as 4. The sum runs over each parse, so a cached file placed again is counted again.
    _parsed += end - _pos + 1;
    if (_parsed > kMaxTotalSize)
      failAt(_file, _line,
             "geometry larger than " + std::to_string(kMaxTotalSize) + " bytes in all");
    _pos = end + 1;
    return true;
  }

  // The line handed out last. It stays there once next returns false, so an end-of-file message
  // names the last line, or 0 for an empty file.
  int line() const { return _line; }
  const std::string& file() const { return _file; }
  // The file's directory with a trailing "/", or empty: where the files it places are.
  const std::string& directory() const { return _directory; }

 private:
  std::string_view _text;
  std::size_t _pos = 0;
  const std::string& _file;
  const std::string& _directory;
  int _line = 0;
  std::size_t& _parsed;
};

struct Unit {
  std::string_view name;
  // Multiplies a written value into the internal unit, millimetres or radians.
  double factor;
};

// The first unit of a set is the default.
struct UnitSet {
  std::array<Unit, 3> units;
  // Entries from count on are filler that find never looks at, such as the third one of the angle
  // set.
  std::size_t count;
  const char* names;

  // Names must match exactly, case included. The result points into this set; null means that the
  // token is no unit of this kind.
  const Unit* find(std::string_view name) const {
    for (std::size_t i = 0; i < count; ++i)
      if (units[i].name == name) return &units[i];
    return nullptr;
  }
};

// With these factors "2.5 cm" is stored as 25.
constexpr UnitSet kLengthUnits{{{{"mm", 1.0}, {"cm", 10.0}, {"m", 1000.0}}}, 3, "mm, cm or m"};
constexpr UnitSet kAngleUnits{
    {{{"degree", TAVO::Geometry::kPi / 180.0}, {"rad", 1.0}, {"", 0.0}}}, 2, "degree or rad"};

// Outcome of reading one number: the strictness matters because a typo must not silently
// become a zero or an infinity in the geometry.
enum class NumberStatus { ok, notNumber, notFinite, outOfRange };

// Accepts a token only as a whole. The order of the checks decides the status: "1e999" is
// outOfRange, but "1e999x" is notNumber because characters are left over.
NumberStatus parseNumber(std::string_view token, double& value) {
  // from_chars takes no leading plus, so it is removed here. The second sign check then keeps
  // "+-1" from being read as -1.
  if (!token.empty() && token.front() == '+') {
    token.remove_prefix(1);
    if (!token.empty() && (token.front() == '+' || token.front() == '-'))
      return NumberStatus::notNumber;
  }
  if (token.empty()) return NumberStatus::notNumber;
  const char* const end = token.data() + token.size();
  const auto [ptr, ec] = std::from_chars(token.data(), end, value, std::chars_format::general);
  if (ptr != end) return NumberStatus::notNumber;
  if (ec == std::errc::result_out_of_range) return NumberStatus::outOfRange;
  if (ec != std::errc()) return NumberStatus::notNumber;
  // from_chars also reads words such as "inf" and "nan", which must not get into the geometry.
  if (!std::isfinite(value)) return NumberStatus::notFinite;
  return NumberStatus::ok;
}

}  // namespace

// The data behind one module. The Builder fills it before any OskeModule wraps it, except for the
// root, whose module already exists while its files are read.
struct OskeModule::Impl {
  std::string name;
  std::string fullName;
  // A back pointer that owns nothing, null for the root. It is set when the mother's OskeModule
  // exists, since its address is not known earlier.
  const OskeModule* mother = nullptr;
  TAVO::ThreeVector position;
  TAVO::ThreeVector rotation;  // radians
  TAVO::ThreeVector dimensions;
  // In the order in which the files place them, which daughter(index) and the search both follow.
  std::vector<std::unique_ptr<OskeModule>> daughters;
  // This and globalRotation are filled by place once the whole tree has been read.
  TAVO::ThreeVector globalPosition;
  Matrix globalRotation = kIdentity;
  // Where the module was declared, for the messages of checks made after parsing.
  std::string declaredFile;
  // Stays 0 for the root, which no line declares; place then reports the file alone.
  int declaredLine = 0;
};

// Reads the geometry files into a module tree. It lives for one root construction; its include
// stack holds the canonical paths of the files being read, to refuse a file including itself.
class OskeModule::Builder {
 public:
  void buildRoot(const std::string& fileName, OskeModule& root) {
    Impl& impl = *root._impl;
    // Only the last part of the path is used, so "geo/Parent.dat" gives the root the name
    // "Parent.dat", and all full names start with that.
    impl.name = fs::path(fileName).filename().string();
    impl.fullName = impl.name;
    impl.declaredFile = fileName;
    readFile(fileName, impl, 0, nullptr, 0);
    // The root does not pass through the private constructor that links daughters to their mother,
    // so it is done here. It has to come before place, which takes a module without a mother for
    // the root.
    for (const auto& d : impl.daughters) d->_impl->mother = &root;
    place(root);
  }

 private:
  // A file read once and parsed as often as it is placed.
  struct Source {
    std::string canonical;
    std::string directory;  // as composed, for the files it places
    std::string text;
  };

  void readFile(const std::string& path, Impl& module, int depth, const std::string* fromFile,
                int fromLine) {
    // A map never moves its entries, so this reference, the reader's views and the pointer on the
    // include stack stay valid while nested files are added to the cache.
    const Source& source = load(path, fromFile, fromLine);
    // Canonical paths are compared so that a different spelling or a link cannot hide a cycle.
    // Only files still open count; placing one file several times side by side is allowed. A
    // non-empty stack means that a Module statement led here, so fromFile is not null.
    for (const std::string* open : _includeStack)
      if (*open == source.canonical)
        failAt(*fromFile, fromLine,
               "module file " + quote(path, kMaxQuotedPath) + " includes itself");
    _includeStack.push_back(&source.canonical);
    LineReader reader(source.text, path, source.directory, _parsed);
    readBody(reader, module, depth, nullptr);
    _includeStack.pop_back();
  }

  const Source& load(const std::string& path, const std::string* fromFile, int fromLine) {
    // The key is the path as composed, so two spellings of one file are loaded separately.
    if (const auto it = _sources.find(path); it != _sources.end()) return it->second;
    // Never returns: both ways out throw. The message blames the placing line when there is one;
    // the root file has none.
    const auto cannotOpen = [&](const std::string& why) {
      const std::string what = "cannot open " + std::string(fromFile ? "module" : "geometry") +
                               " file " + quote(path, kMaxQuotedPath) +
                               (why.empty() ? "" : ": " + why);
      if (fromFile) failAt(*fromFile, fromLine, what);
      fail(what);
    };
    std::error_code ec;
    // On some platforms a directory opens as a stream and fails only when read, so it is refused
    // by name first. The error code form does not throw for a missing path, which the open below
    // reports.
    if (fs::is_directory(path, ec)) cannotOpen("is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in) cannotOpen("");
    Source source;
    fs::path canonical = fs::canonical(path, ec);
    // If the path cannot be resolved, the normalized absolute path still serves for the comparison
    // with the include stack.
    if (ec) canonical = fs::absolute(path, ec).lexically_normal();
    source.canonical = canonical.string();
    // Taken from the path as given, not from the canonical one: the files placed by a linked file
    // are looked for beside the link.
    source.directory = fs::path(path).parent_path().string();
    if (!source.directory.empty() && source.directory.back() != '/') source.directory += '/';
    // Bounded read: a device or a runaway file must not exhaust memory.
    char chunk[65536];
    // The final read comes up short and counts as failed, yet leaves its bytes in the chunk, which
    // gcount tells. A file of 100000 bytes arrives as 65536 and then 34464.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
      source.text.append(chunk, static_cast<std::size_t>(in.gcount()));
      if (source.text.size() > kMaxTotalSize)
        cannotOpen("larger than " + std::to_string(kMaxTotalSize) + " bytes");
    }
    if (in.bad()) cannotOpen("read error");
    return _sources.emplace(path, std::move(source)).first->second;
  }

  // Reads statements into `module` until the end of the file, or until the "}" closing the
  // block opened at `*blockLine` when that is given.
  void readBody(LineReader& reader, Impl& module, int depth, const int* blockLine) {
    const std::string& file = reader.file();
    std::string_view line;
    while (reader.next(line)) {
      const std::vector<std::string_view> tokens = tokenize(line);
      if (tokens.empty()) continue;
      const std::string_view keyword = tokens.front();
      const int at = reader.line();
      if (keyword == "}") {
        // Without a block line this is the top level of a file, where no brace is open.
        if (!blockLine) failAt(file, at, "\"}\" without a matching \"{\"");
        expectEnd(tokens, 1, file, at, "\"}\"");
        return;
      }
      if (keyword == "{") failAt(file, at, "\"{\" without a Module before it");
      if (keyword == "Position") {
        // A repeated statement simply replaces the earlier value, so the last one wins.
        module.position = readVector(tokens, kLengthUnits, file, at);
      } else if (keyword == "Rotation") {
        module.rotation = readVector(tokens, kAngleUnits, file, at);
      } else if (keyword == "Dimensions") {
        module.dimensions = readVector(tokens, kLengthUnits, file, at);
      } else if (keyword == "Module") {
        // Consumes the lines of the whole nested block, so the loop goes on after its closing
        // brace.
        readModule(reader, tokens, module, depth);
      } else {
        failAt(file, at, "unknown keyword " + quote(keyword));
      }
    }
    // The text ended inside a block. At the top level of a file the end is the normal way out.
    if (blockLine)
      failAt(file, reader.line(),
             "missing \"}\" at end of file for the Module of line " + std::to_string(*blockLine));
  }

  // The opening brace of a Module block, on its line or on the next line that is not blank;
  // true when the block closes on the same line ("{ }").
  static bool openBrace(LineReader& reader, const std::vector<std::string_view>& tokens,
                        const std::string& name, int at) {
    const std::string& file = reader.file();
    // What follows "Module" and the name; readModule has made sure that both are there.
    std::vector<std::string_view> rest(tokens.begin() + 2, tokens.end());
    std::string_view braceLine;
    int braceAt = at;
    if (rest.empty()) {
      bool found = false;
      while (reader.next(braceLine)) {
        rest = tokenize(braceLine);
        if (!rest.empty()) {
          found = true;
          break;
        }
      }
      braceAt = reader.line();
      if (!found)
        failAt(file, braceAt,
               "missing \"{\" at end of file for Module " + quote(name) + " of line " +
                   std::to_string(at));
    }
    if (rest.front() != "{")
      failAt(file, braceAt,
             "expected \"{\" after Module " + quote(name) + ", found " + quote(rest.front()));
    // The brace stands alone, so the body starts on the next line and is left to readBody.
    if (rest.size() <= 1) return false;
    // Apart from "}", nothing may follow the opening brace: "Module A { Position 0 0 0" is
    // refused.
    if (rest[1] != "}") failAt(file, braceAt, "unexpected text " + quote(rest[1]) + " after \"{\"");
    expectEnd(rest, 2, file, braceAt, "\"}\"");
    return true;
  }

  // Handles one Module statement: checks the name and the limits, reads the opening brace, then
  // fills the daughter from its file, its block or both, and appends it to the mother.
  void readModule(LineReader& reader, const std::vector<std::string_view>& tokens, Impl& mother,
                  int depth) {
    const std::string& file = reader.file();
    const int at = reader.line();
    if (tokens.size() < 2 || tokens[1] == "{" || tokens[1] == "}")
      failAt(file, at, "missing module name after Module");
    const std::string name(tokens[1]);
    // "/" separates full names, and a name is also a file name in the including file's
    // directory: no way out of it, and no byte that would cut the path short.
    if (name.find('/') != std::string::npos)
      failAt(file, at, "module name " + quote(name) + " must not contain \"/\"");
    if (std::any_of(name.begin(), name.end(), [](char c) {
          const auto u = static_cast<unsigned char>(c);
          return u < 0x20 || u == 0x7f;
        }))
      failAt(file, at, "module name " + quote(name) + " must not contain control characters");
    // The root file is at depth 0 and its modules at 1, so a module at level 64 is still accepted.
    // A placed file adds no level beyond that of its Module statement.
    if (depth + 1 > kMaxDepth)
      failAt(file, at, "modules nested deeper than " + std::to_string(kMaxDepth) + " levels");
    if (++_modules > kMaxModules)
      failAt(file, at, "more than " + std::to_string(kMaxModules) + " modules");

    // Read before any placed file is opened, so a brace error in this file is reported first.
    const bool closed = openBrace(reader, tokens, name, at);

    auto daughter = std::make_unique<Impl>();
    daughter->name = name;
    // Must be set before the body is read, because the daughters build their full names from it.
    daughter->fullName = mother.fullName + "/" + name;
    daughter->declaredFile = file;
    daughter->declaredLine = at;
    // The file is read first and the block after it. A Position in the block therefore replaces
    // the one in the file, while the block's daughters are added behind the file's.
    if (endsWith(name, ".dat")) {
      const std::string path = reader.directory() + name;
      readFile(path, *daughter, depth + 1, &file, at);
    }
    if (!closed) readBody(reader, *daughter, depth + 1, &at);
    // Wrapped only now, with its daughters complete, since the constructor links them to the new
    // address. That constructor is private, so make_unique could not call it.
    mother.daughters.push_back(std::unique_ptr<OskeModule>(new OskeModule(std::move(daughter))));
  }

  // Reads a keyword, three numbers and an optional unit, and returns the values in millimetres or
  // radians.
  static TAVO::ThreeVector readVector(const std::vector<std::string_view>& tokens,
                                      const UnitSet& units, const std::string& file, int at) {
    const std::string keyword(tokens.front());
    double v[3];
    for (std::size_t i = 0; i < 3; ++i) {
      // A unit in the place of a number means that a number was left out, so "Position 1 2 mm" is
      // reported as a missing value and not as a bad number.
      if (tokens.size() <= i + 1 || units.find(tokens[i + 1]))
        failAt(file, at, keyword + ": missing value (expected 3 numbers)");
      const std::string_view token = tokens[i + 1];
      switch (parseNumber(token, v[i])) {
        case NumberStatus::ok:
          break;
        case NumberStatus::notNumber:
          failAt(file, at, keyword + ": " + quote(token) + " is not a number");
        case NumberStatus::notFinite:
          failAt(file, at, keyword + ": " + quote(token) + " is not a finite number");
        case NumberStatus::outOfRange:
          failAt(file, at, keyword + ": " + quote(token) + " is out of range");
      }
    }
    // Without a unit the first of the set applies: "Rotation 0 0 90" is in degrees and stores a z
    // angle of about 1.5708.
    double factor = units.units[0].factor;
    if (tokens.size() > 4) {
      const Unit* unit = units.find(tokens[4]);
      if (!unit)
        failAt(file, at,
               keyword + ": unknown unit " + quote(tokens[4]) + " (expected " + units.names + ")");
      factor = unit->factor;
    }
    // Five tokens are the most allowed; a statement without a unit has four and passes as well.
    expectEnd(tokens, 5, file, at, keyword);
    for (double& x : v) {
      x *= factor;
      // A finite number can overflow in the conversion, as 1e308 m does when multiplied by 1000.
      if (!std::isfinite(x))
        failAt(file, at, keyword + ": value out of range after unit conversion");
    }
    return TAVO::ThreeVector(v[0], v[1], v[2]);
  }

  // Complains about the first token beyond count; having fewer is accepted.
  static void expectEnd(const std::vector<std::string_view>& tokens, std::size_t count,
                        const std::string& file, int at, const std::string& after) {
    if (tokens.size() > count)
      failAt(file, at, "unexpected text " + quote(tokens[count]) + " after " + after);
  }

  // Global placement, top down: the mother's frame must be final before its daughters'.
  static void place(OskeModule& module) {
    Impl& m = *module._impl;
    const Matrix own = rotationMatrix(m.rotation);
    if (const OskeModule* mother = m.mother) {
      const Impl& p = *mother->_impl;
      const Matrix& r = p.globalRotation;
      const TAVO::ThreeVector& x = m.position;
      // The mother's rotation stands on the left, so the module's own turn is applied first and
      // the mother's after it.
      m.globalRotation = multiply(r, own);
      // The position is given in the mother's frame, so it is turned by her global rotation and
      // not by the module's own. With the mother at (100, 0, 0) and turned 90 degrees about z, a
      // daughter at (10, 0, 0) ends up at (100, 10, 0).
      m.globalPosition =
          TAVO::ThreeVector(p.globalPosition.x() + r[0] * x.x() + r[1] * x.y() + r[2] * x.z(),
                            p.globalPosition.y() + r[3] * x.x() + r[4] * x.y() + r[5] * x.z(),
                            p.globalPosition.z() + r[6] * x.x() + r[7] * x.y() + r[8] * x.z());
    } else {
      m.globalRotation = own;
      m.globalPosition = m.position;
    }
    const TAVO::ThreeVector& g = m.globalPosition;
    // Each position is finite by itself, but their sums down the tree can still overflow.
    if (!std::isfinite(g.x()) || !std::isfinite(g.y()) || !std::isfinite(g.z())) {
      const std::string what =
          "global position of module " + quote(m.fullName, kMaxQuotedPath) + " is out of range";
      if (m.declaredLine > 0) failAt(m.declaredFile, m.declaredLine, what);
      fail(m.declaredFile + ": " + what);
    }
    // The recursion goes no deeper than the nesting limit checked in readModule.
    for (const auto& d : m.daughters) place(*d);
  }

  std::vector<const std::string*> _includeStack;  // canonical paths of the files being read
  std::map<std::string, Source> _sources;         // by the path as composed
  std::size_t _modules = 0;
  // Each LineReader adds to this one counter by reference, which makes the size limit hold for the
  // whole tree.
  std::size_t _parsed = 0;
};

// The Builder and its cached texts are gone after this statement; the tree keeps its own copies of
// names and paths and no views.
OskeModule::OskeModule(std::string fileName) : _impl(std::make_unique<Impl>()) {
  Builder().buildRoot(fileName, *this);
}

// For modules below the root. It links the daughters to this object; its own mother is set when
// she is wrapped in turn, or by buildRoot.
OskeModule::OskeModule(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {
  for (const auto& d : _impl->daughters) d->_impl->mother = this;
}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
OskeModule::~OskeModule() = default;

// Compares full names from the root's name down, so a bare module name matches only the root.
// Siblings may share a name, hence the list. The search covers this module and what lies below it.
std::vector<const OskeModule*> OskeModule::findModulesByName(std::string name) const {
  std::vector<const OskeModule*> found;
  // Explicit stack: depth-first, daughters in their written order.
  std::vector<const OskeModule*> pending{this};
  while (!pending.empty()) {
    const OskeModule* m = pending.back();
    pending.pop_back();
    if (m->_impl->fullName == name) found.push_back(m);
    const auto& ds = m->_impl->daughters;
    // Pushed in reverse, so that the first daughter is on top and is visited next.
    for (auto it = ds.rbegin(); it != ds.rend(); ++it) pending.push_back(it->get());
  }
  return found;
}

const OskeModule* OskeModule::daughter(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= _impl->daughters.size()) return nullptr;
  return _impl->daughters[static_cast<std::size_t>(index)].get();
}

int OskeModule::numberOfDaughters() const {
  // The module limit of 100000 keeps the count well within an int.
  return static_cast<int>(_impl->daughters.size());
}

std::string OskeModule::name() const {
  return _impl->name;
}
std::string OskeModule::fullName() const {
  return _impl->fullName;
}
const OskeModule* OskeModule::mother() const {
  // Null for the root; otherwise valid as long as the root lives, since the mother owns this
  // module.
  return _impl->mother;
}

TAVO::ThreeVector OskeModule::position() const {
  return _impl->position;
}
TAVO::ThreeVector OskeModule::rotation() const {
  return _impl->rotation;
}
TAVO::ThreeVector OskeModule::dimensions() const {
  return _impl->dimensions;
}

TAVO::ThreeVector OskeModule::globalPosition() const {
  // Worked out once during construction, so the call does not climb the tree.
  return _impl->globalPosition;
}
std::array<double, 9> OskeModule::globalRotation() const {
  return _impl->globalRotation;
}
