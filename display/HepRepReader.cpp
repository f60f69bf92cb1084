/*
 * Reads HepRep XML, plain, gzipped or inside a zip archive, into Scene objects. The bytes are read
 * whole, unpacked as PackingOf tells, parsed in place by pugixml and walked once by Walker, which
 * fills the scene's collections, primitives and points. Attribute text stays as views into the
 * parsed buffer, so the scene ends up sharing ownership of that buffer and of the repaired strings
 * beside it. The in-place parse alters the text, so the entry points also pass a function that
 * loads the original again, from which the line of an error is counted.
 */
#include "display/HepRepReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "display/HepRepValues.h"
#include "display/PackedFile.h"
#include "display/Utf8Text.h"

namespace Display {

ReadError::ReadError(std::string file, int line, const std::string& reason, int error)
    : std::runtime_error(file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " +
                         reason),
      _file(std::move(file)),
      _line(line),
      _error(error) {}

namespace {

using HepRepValues::AttrList;
using HepRepValues::hidden;
using HepRepValues::isDrawingAttribute;
using HepRepValues::parseDouble;
using HepRepValues::setAttr;
using HepRepValues::styleOf;
using HepRepValues::trim;

using DefList = std::vector<const pugi::xml_node_struct*>;

// What a node is, by its local name: any namespace prefix (or none) is accepted. Nodes that
// are not elements have an empty name and are Other.
enum class Kind { Other, HepRep, Type, Instance, Primitive, Point, AttValue, AttDef };

// `local` ends up after the last colon: "heprep:attvalue" is compared as "attvalue". The switch on
// the first letter only saves comparisons, so a new kind needs its letter among the cases.
// Matching is case-sensitive.
Kind kindOf(const pugi::xml_node& node) {
  const char* name = node.name();
  const char* local = name;
  for (const char* p = name; *p; ++p)
    if (*p == ':') local = p + 1;
  switch (local[0]) {
    case 't':
      return std::strcmp(local, "type") == 0 ? Kind::Type : Kind::Other;
    case 'i':
      return std::strcmp(local, "instance") == 0 ? Kind::Instance : Kind::Other;
    case 'p':
      if (std::strcmp(local, "point") == 0) return Kind::Point;
      return std::strcmp(local, "primitive") == 0 ? Kind::Primitive : Kind::Other;
    case 'a':
      if (std::strcmp(local, "attvalue") == 0) return Kind::AttValue;
      return std::strcmp(local, "attdef") == 0 ? Kind::AttDef : Kind::Other;
    case 'h':
      return std::strcmp(local, "heprep") == 0 ? Kind::HepRep : Kind::Other;
    default:
      return Kind::Other;
  }
}

bool isDetectorTop(std::string_view name) {
  return name == "Detector" || name == "Detector Geometry";
}

// What the attribute views of a scene point into: the document's buffer, and the few values
// that had to be repaired on the way.
struct TextStore {
  // Must not be changed in length, moved or reassigned once parsed, since the scene's views point
  // at its characters.
  std::string buffer;
  // A deque, because push_back leaves the strings already in it where they are. A vector would
  // move them as it grows, and views into short strings, whose characters lie inside the string
  // object, would dangle.
  std::deque<std::string> repaired;
};

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// The document as it was before the in-place parse overwrote some of its characters: errors
// need it to count lines. It is made again for that (the file read, the entry inflated), which
// only an error costs.
class Origin {
 public:
  explicit Origin(std::function<std::string()> load) : _load(std::move(load)) {}

  std::string text() const {
    try {
      return _load();
    } catch (const std::exception&) {
      return std::string();  // changed since: the line is then unknown, the error still stands
    }
  }

  int lineAt(std::size_t offset) const {
    const std::string original = text();
    offset = std::min(offset, original.size());
    return 1 + static_cast<int>(std::count(original.begin(), original.begin() + offset, '\n'));
  }

 private:
  std::function<std::string()> _load;
};

// Serves one document: the index, the point count and the held bytes run on through the whole
// walk. It keeps references to its constructor's arguments, which must outlive it.
class Walker {
 public:
  Walker(const Origin& origin, const std::string& source, Scene& scene, TextStore& store,
         const ReadLimits& limits)
      : _origin(origin), _source(source), _scene(scene), _store(store), _limits(limits) {}

  // Values and definitions of the root element are handed down to each top-level type. Other
  // children of the root, instances and primitives among them, are passed over.
  void document(const pugi::xml_node& root) {
    AttrList attrs;
    DefList defs;
    collect(root, attrs, defs);
    for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
      if (kindOf(child) == Kind::Type) type(child, std::string(), 0, attrs, defs);
    }
  }

  [[noreturn]] void fail(const pugi::xml_node& node, const std::string& reason) const {
    throw ReadError(_source, lineAt(static_cast<std::size_t>(node.offset_debug())), reason);
  }

  int lineAt(std::size_t offset) const { return _origin.lineAt(offset); }

 private:
  // The node's own attvalues and attdefs, wherever they stand among its children: HepRep
  // values belong to the element, not to a place in it.
  void collect(const pugi::xml_node& node, AttrList& attrs, DefList& defs) {
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
      const Kind kind = kindOf(child);
      if (kind == Kind::AttValue) {
        const pugi::xml_attribute name = child.attribute("name");
        if (!name) fail(child, "<attvalue> without a name");
        // A missing value attribute is no error: pugixml then gives an empty string. Only a
        // missing name is refused.
        setAttr(attrs, keep(child, name.value(), kMaxNameBytes),
                keep(child, child.attribute("value").value(), kMaxValueBytes));
      } else if (kind == Kind::AttDef) {
        if (!child.attribute("name")) fail(child, "<attdef> without a name");
        // Only the node pointer is kept, which makes the lists cheap to copy on their way down the
        // tree. The strings are made in addDefs, while the pugixml document is still alive.
        defs.push_back(child.internal_object());
      }
    }
  }

  // The collection of a type path, and whether it was made just now.
  std::pair<std::size_t, bool> collectionFor(const std::string& path, std::string_view name,
                                             int depth) {
    // Type elements with the same path share one collection, which keeps the name and depth of the
    // first. Callers get an index rather than a reference because later types add to the list
    // while a caller is still at work.
    const auto found = _index.find(path);
    if (found != _index.end()) return {found->second, false};
    Collection collection;
    collection.path = path;
    collection.name = std::string(name);
    collection.depth = depth;
    collection.detector = isDetectorTop(std::string_view(path).substr(0, path.find('/')));
    _scene.collections.push_back(std::move(collection));
    _index.emplace(path, _scene.collections.size() - 1);
    return {_scene.collections.size() - 1, true};
  }

  void addDefs(std::size_t index, const DefList& defs) {
    auto& target = _scene.collections[index].attdefs;
    for (const auto* raw : defs) {
      const pugi::xml_node node(const_cast<pugi::xml_node_struct*>(raw));
      const auto field = [&](const char* name, std::size_t limit) {
        return std::string(keep(node, node.attribute(name).value(), limit));
      };
      AttDef def{field("name", kMaxNameBytes), field("desc", kMaxValueBytes),
                 field("type", kMaxNameBytes), field("extra", kMaxNameBytes)};
      hold(node, def.name.size() + def.desc.size() + def.type.size() + def.extra.size());
      // A later definition of the same name replaces the earlier one in its place, so names stay
      // unique and in order of first appearance.
      auto same = std::find_if(target.begin(), target.end(),
                               [&](const AttDef& d) { return d.name == def.name; });
      if (same == target.end())
        target.push_back(std::move(def));
      else
        *same = std::move(def);
    }
  }

  // Handles one type element and, by recursion, those below it. `attrs` and `defs` are copies:
  // what this element adds reaches its children but not its siblings. A type "Tracker" below
  // "Detector" gets the path "Detector/Tracker".
  void type(const pugi::xml_node& node, const std::string& parentPath, int depth, AttrList attrs,
            DefList defs) {
    // Top-level types have depth 0, so exactly kMaxTypeDepth levels are accepted. Types inside
    // instances count too, which bounds the whole recursion.
    if (depth >= HepRepReader::kMaxTypeDepth)
      fail(node, "types nested deeper than " + std::to_string(HepRepReader::kMaxTypeDepth));
    const pugi::xml_attribute nameAttr = node.attribute("name");
    if (!nameAttr) fail(node, "<type> without a name");
    const std::string_view name = keep(node, nameAttr.value(), kMaxNameBytes);
    const std::string path =
        parentPath.empty() ? std::string(name) : parentPath + "/" + std::string(name);
    hold(node, path.size() + name.size() + sizeof(Collection));
    if (!parentPath.empty()) {
      // The parent was made before this child, so its index is known.
      _scene.collections[_index.at(parentPath)].hasChildren = true;
    }
    const auto [index, created] = collectionFor(path, name, depth);
    collect(node, attrs, defs);

    // A path written again keeps the style its first type element gave it.
    bool styled = !created;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
      const Kind kind = kindOf(child);
      if (kind == Kind::Instance) {
        AttrList instanceAttrs = attrs;
        DefList instanceDefs = defs;
        collect(child, instanceAttrs, instanceDefs);
        // The style comes from the first instance directly below the type, with the type's values
        // in its list; without such an instance, the type's own values decide after the loop.
        if (!styled) {
          _scene.collections[index].style = styleOf(instanceAttrs);
          styled = true;
        }
        addDefs(index, instanceDefs);
        instance(child, path, index, depth, instanceAttrs, instanceDefs);
      } else if (kind == Kind::Type) {
        type(child, path, depth + 1, attrs, defs);
      } else if (kind == Kind::Primitive) {
        primitive(child, index, attrs);
      }
    }
    if (!styled) _scene.collections[index].style = styleOf(attrs);
    // Done last on purpose or not, the order matters: instances and primitives have added their
    // definitions by now, so for a name defined in both places the type's own or inherited
    // definition is the one that stays.
    addDefs(index, defs);
  }

  // The caller has already collected this node's values into `attrs` and `defs`. The instance adds
  // nothing to the path, so a type "Tracker" in two instances of "Detector" fills the one
  // collection "Detector/Tracker". An instance directly inside an instance is passed over.
  void instance(const pugi::xml_node& node, const std::string& path, std::size_t index, int depth,
                const AttrList& attrs, const DefList& defs) {
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
      const Kind kind = kindOf(child);
      if (kind == Kind::Primitive)
        primitive(child, index, attrs);
      else if (kind == Kind::Type)
        type(child, path, depth + 1, attrs, defs);
    }
  }

  // x, y and z in one pass over the point's attributes.
  Point point(const pugi::xml_node& node) const {
    Point point;
    double* const axes[] = {&point.x, &point.y, &point.z};
    bool seen[3] = {false, false, false};
    for (pugi::xml_attribute attr = node.first_attribute(); attr; attr = attr.next_attribute()) {
      const char* name = attr.name();
      // Accepts exactly the names "x", "y" and "z", which become axes 0, 1 and 2. An empty name
      // fails the first comparison, so name[1] is not read for it.
      if (name[0] < 'x' || name[0] > 'z' || name[1] != '\0') continue;
      const int axis = name[0] - 'x';
      // The first of repeated coordinates counts; a later one is not even parsed.
      if (seen[axis]) continue;
      if (!parseDouble(attr.value(), *axes[axis]))
        fail(node, std::string("<point> ") + name + "=\"" +
                       Utf8Text::ForTerminal(attr.value(), 40) + "\" is not a number");
      seen[axis] = true;
    }
    for (int axis = 0; axis < 3; ++axis)
      if (!seen[axis]) fail(node, std::string("<point> without ") + static_cast<char>('x' + axis));
    return point;
  }

  void primitive(const pugi::xml_node& node, std::size_t index, AttrList attrs) {
    DefList defs;
    collect(node, attrs, defs);
    addDefs(index, defs);
    // A hidden primitive is only counted. Its definitions are already in the collection, but its
    // points are neither checked nor counted towards maxPoints.
    if (hidden(attrs)) {
      ++_scene.collections[index].hiddenCount;
      return;
    }
    Primitive primitive;
    primitive.style = styleOf(attrs);
    for (const auto& [name, value] : attrs)
      if (!isDrawingAttribute(name)) primitive.attributes.push_back({name, value});
    hold(node, sizeof(Primitive) + primitive.attributes.size() * sizeof(Attribute) +
                   primitive.style.drawAsName.size() + primitive.style.markName.size());
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
      if (kindOf(child) != Kind::Point) continue;
      // The count runs over the whole document, not over one primitive, and is checked before the
      // point is parsed: with a maximum of 10 the eleventh point fails.
      if (++_points > _limits.maxPoints)
        fail(child, "more than " + std::to_string(_limits.maxPoints) +
                        " points, the most a document is read with");
      Point point = this->point(child);
      for (pugi::xml_node value = child.first_child(); value; value = value.next_sibling()) {
        if (kindOf(value) != Kind::AttValue) continue;
        if (!value.attribute("name")) fail(value, "<attvalue> without a name");
        // A point keeps only its own values, without those inherited by the primitive, and
        // repeated names stay side by side since setAttr is not used.
        point.attributes.push_back({keep(value, value.attribute("name").value(), kMaxNameBytes),
                                    keep(value, value.attribute("value").value(), kMaxValueBytes)});
      }
      hold(child, sizeof(Point) + point.attributes.size() * sizeof(Attribute));
      primitive.points.push_back(std::move(point));
    }
    _scene.collections[index].primitives.push_back(std::move(primitive));
  }

  // Text of the document as the scene keeps it: valid UTF-8 that XML allows, at most limit
  // bytes. Clean text is a view into the buffer (a long one cut there in place, with room for
  // the ellipsis where the rest was); only text that needs repair is copied.
  std::string_view keep(const pugi::xml_node& node, const char* raw, std::size_t limit) {
    // `limit` must be at least the ellipsis' three bytes, or the subtraction below wraps. With a
    // limit of 10 and 15 plain bytes, a cut at 7 puts the ellipsis in bytes 7 to 9, inside the old
    // value, and the view has 10 bytes. No NUL follows it, so a later call for the same attribute,
    // as addDefs makes for inherited definitions, sees the old length and cuts again.
    std::string_view text(raw);
    const bool cut = text.size() > limit;
    if (cut) text = text.substr(0, Utf8Text::CutPoint(text, limit - kEllipsis.size()));
    if (Utf8Text::IsClean(text)) {
      if (!cut) return text;
      // The buffer is the reader's own; pugixml only hands it out as const.
      std::memcpy(const_cast<char*>(raw) + text.size(), kEllipsis.data(), kEllipsis.size());
      return std::string_view(raw, text.size() + kEllipsis.size());
    }
    std::string fixed = Utf8Text::Cleaned(text);
    // Each replacement may take more bytes than what it replaces.
    if (cut || fixed.size() > limit) {
      fixed.resize(Utf8Text::CutPoint(fixed, limit - kEllipsis.size()));
      fixed += kEllipsis;
    }
    hold(node, fixed.size() + sizeof(std::string));
    // The view must come from the stored string, not from `fixed`, which ends with this call.
    _store.repaired.push_back(std::move(fixed));
    return _store.repaired.back();
  }

  // Counts what the scene holds against its bound: memory grows with what is read, never
  // faster than the document allows.
  void hold(const pugi::xml_node& node, std::size_t bytes) {
    // The total only grows, also for a definition that replaces another or a type path written
    // again, so it is a bound on work done rather than an exact size. Clean text is not charged,
    // as it adds no copy.
    _held += bytes;
    if (_held > _limits.maxSceneBytes)
      fail(node, "the document needs more than " + std::to_string(_limits.maxSceneBytes >> 20) +
                     " MiB to hold, the most a document is read with");
  }

  const Origin& _origin;
  const std::string& _source;
  Scene& _scene;
  TextStore& _store;
  const ReadLimits& _limits;
  std::unordered_map<std::string, std::size_t> _index;
  std::size_t _points = 0;
  std::size_t _held = 0;
};

}  // namespace

namespace {

// Parses the buffer in place (the walk keeps views into it, and the scene keeps the buffer)
// and walks it into a scene.
Scene parseBuffer(std::string text, const Origin& origin, const std::string& source,
                  const ReadLimits& limits) {
  if (trim(text).empty()) throw ReadError(source, 0, "the file is empty, not a HepRep document");
  // The text is moved into its final home on the heap before parsing. Moving it afterwards could
  // relocate a short string's characters and leave the views dangling.
  auto store = std::make_shared<TextStore>();
  store->buffer = std::move(text);
  pugi::xml_document document;
  // pugixml does not take over the buffer; it writes terminators and expanded escapes into it.
  // Escapes only shrink ("&lt;" becomes one character), and the encoding is fixed to UTF-8, so
  // node offsets still match bytes of the original.
  const pugi::xml_parse_result result =
      document.load_buffer_inplace(store->buffer.data(), store->buffer.size(),
                                   pugi::parse_minimal | pugi::parse_escapes, pugi::encoding_utf8);
  Scene scene;
  scene.source = source;
  Walker walker(origin, source, scene, *store, limits);
  if (!result) {
    const std::string original = origin.text();
    const std::size_t offset = std::min(static_cast<std::size_t>(result.offset), original.size());
    const int line =
        1 + static_cast<int>(std::count(original.begin(), original.begin() + offset, '\n'));
    std::string reason = std::string("not well-formed XML: ") + result.description();
    // A fault at the last tag or beyond it is where a cut-off document breaks.
    const std::size_t lastTag = original.rfind('<');
    // If the original could not be loaded again it is empty, rfind finds nothing and the hint is
    // left out.
    if (lastTag != std::string::npos && static_cast<std::size_t>(result.offset) >= lastTag)
      reason += " at the end of the document (is the file truncated?)";
    throw ReadError(source, line, reason);
  }
  pugi::xml_node root;
  for (pugi::xml_node child = document.first_child(); child; child = child.next_sibling()) {
    // pugixml accepts several top-level elements, so the rule of a single root is enforced here.
    // Text and other non-element nodes are passed over.
    if (child.type() != pugi::node_element) continue;
    if (root)
      walker.fail(child, "a second root element <" + Utf8Text::ForTerminal(child.name(), 60) + ">");
    root = child;
  }
  if (!root) throw ReadError(source, 0, "no XML element, not a HepRep document");
  if (kindOf(root) != Kind::HepRep)
    walker.fail(root, "not a HepRep document: the root element is <" +
                          Utf8Text::ForTerminal(root.name(), 60) + ">, not <heprep:heprep>");
  walker.document(root);
  // Handed over only on success. The pugixml document ends with this function, so a scene may keep
  // views into the buffer but no nodes.
  scene.text = std::move(store);
  return scene;
}

Scene parseText(std::string text, const std::string& source, std::function<std::string()> original,
                const ReadLimits& limits = ReadLimits()) {
  // The temporary Origin lives until parseBuffer returns, which is as long as the Walker refers to
  // it.
  return parseBuffer(std::move(text), Origin(std::move(original)), source, limits);
}

std::string mib(std::uintmax_t bytes) {
  return std::to_string(bytes >> 20) + " MiB";
}

// The whole file, opened without blocking (a FIFO or a device must not hang the reader) and
// refused unless it is a regular file before anything is read.
std::string readFile(const std::string& path, std::uintmax_t maxBytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // Saved at once, because building the message may change errno.
    const int error = errno;
    throw ReadError(path, 0, std::string("cannot open: ") + std::strerror(error), error);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    throw ReadError(path, 0, std::string("cannot read: ") + std::strerror(errno));
  if (S_ISDIR(info.st_mode)) throw ReadError(path, 0, "is a directory, not a HepRep file");
  if (!S_ISREG(info.st_mode))
    throw ReadError(path, 0,
                    std::string("is not a regular file (") +
                        (S_ISFIFO(info.st_mode)   ? "a FIFO"
                         : S_ISSOCK(info.st_mode) ? "a socket"
                                                  : "a device") +
                        "); give a HepRep file");
  if (static_cast<std::uintmax_t>(info.st_size) > maxBytes)
    throw ReadError(path, 0,
                    std::to_string(info.st_size) + " bytes is more than the " + mib(maxBytes) +
                        " a HepRep file is read up to");
  std::string content;
  content.resize(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  // read() may deliver less than asked, so the loop goes on until the size seen by fstat is
  // reached. Bytes appended to the file since then are not read.
  while (done < content.size()) {
    const ssize_t got = ::read(fd, &content[done], content.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw ReadError(path, 0, std::string("cannot read: ") + std::strerror(errno));
    if (got == 0) break;  // shrank while being read
    done += static_cast<std::size_t>(got);
  }
  content.resize(done);
  return content;
}

bool isHepRepEntry(const std::string& name) {
  constexpr std::string_view suffix = ".heprep";
  // The length test keeps the subtraction below from wrapping and refuses a bare ".heprep";
  // "run/a.heprep" is accepted.
  return name.size() > suffix.size() && name.back() != '/' &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

Scene HepRepReader::Parse(std::string_view text, const std::string& source,
                          const ReadLimits& limits) {
  // The loader captures the view, not a copy. That suffices because it is used only before this
  // call returns, so the caller's text has to stay valid just that long.
  return parseText(
      std::string(text), source, [text] { return std::string(text); }, limits);
}

Scene HepRepReader::Read(const std::string& path) {
  std::vector<Scene> scenes = ReadAll(path);
  // ReadEach throws when an archive holds no HepRep file, so this is reached with two or more,
  // after all of them have been parsed.
  if (scenes.size() != 1)
    throw ReadError(path, 0,
                    "a zip archive of " + std::to_string(scenes.size()) +
                        " HepRep files, where one document is read");
  return std::move(scenes.front());
}

// Passes on each scene as soon as it is read, so a `take` that drops its scenes keeps memory to
// one at a time. If a later archive entry fails, the earlier scenes have already been handed over.
void HepRepReader::ReadEach(const std::string& path, const std::function<void(Scene&&)>& take) {
  std::string content = readFile(path, kMaxFileBytes);
  switch (PackingOf(content)) {
    case Packing::Plain: {
      // Parsed in place: the line of an error reads the file again.
      take(parseText(std::move(content), path, [path] { return readFile(path, kMaxFileBytes); }));
      return;
    }
    case Packing::Gzip: {
      std::string text = Gunzip(content, kMaxFileBytes, path);
      // Releases the compressed bytes before the parse needs its own memory.
      content = std::string();
      take(parseText(std::move(text), path, [path] {
        return Gunzip(readFile(path, kMaxFileBytes), kMaxFileBytes, path);
      }));
      return;
    }
    case Packing::Zip:
      break;
  }
  const auto archive = std::make_shared<const ZipArchive>(std::move(content), path);
  std::size_t found = 0;
  for (std::size_t i = 0; i < archive->entries().size(); ++i) {
    if (!isHepRepEntry(archive->entries()[i].name)) continue;
    ++found;
    take(ReadEntry(archive, i));
  }
  if (!found) throw ReadError(path, 0, "a zip archive without HepRep files (*.heprep) in it");
}

std::shared_ptr<const ZipArchive> HepRepReader::ReadArchive(const std::string& path) {
  std::string content = readFile(path, kMaxFileBytes);
  if (PackingOf(content) != Packing::Zip) throw ReadError(path, 0, "not a zip archive");
  return std::make_shared<const ZipArchive>(std::move(content), path);
}

// An index out of range throws std::out_of_range from at(). Errors name the document as
// "archive:entry". The loader holds the archive by shared_ptr, so the entry can be inflated again
// for the line of an error.
Scene HepRepReader::ReadEntry(const std::shared_ptr<const ZipArchive>& archive, std::size_t index) {
  const ZipArchive::Entry& entry = archive->entries().at(index);
  const std::string source = archive->source() + ":" + entry.name;
  return parseText(archive->Inflate(entry, kMaxFileBytes), source, [archive, index] {
    return archive->Inflate(archive->entries()[index], kMaxFileBytes);
  });
}

std::vector<Scene> HepRepReader::ReadAll(const std::string& path) {
  std::vector<Scene> scenes;
  ReadEach(path, [&scenes](Scene&& scene) { scenes.push_back(std::move(scene)); });
  return scenes;
}

}  // namespace Display
