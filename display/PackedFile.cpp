/*
 * Recognises gzip and zip data by its first bytes and unpacks it with zlib under a size limit.
 * Gunzip takes a whole gzip stream at once. A ZipArchive takes over the archive's bytes, and its
 * constructor checks the directory and lists the entries; Inflate later uses such an entry to
 * find, unpack and verify its data. Deflated data of both kinds passes through inflateInto, and
 * faults found in the data are thrown as ReadError under the source's name.
 */
#include "display/PackedFile.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "display/HepRepReader.h"
#include "display/Utf8Text.h"

namespace Display {

namespace {

// Reads a little-endian number, highest byte first: the bytes 16 00 in hex give 22. Nothing is
// checked here, so callers must first make sure that at + bytes lies within data.
std::uint32_t le(std::string_view data, std::size_t at, int bytes) {
  std::uint32_t value = 0;
  for (int k = bytes - 1; k >= 0; --k)
    value = (value << 8) | static_cast<unsigned char>(data[at + static_cast<std::size_t>(k)]);
  return value;
}

// Rounds down to whole MiB.
std::string mib(std::size_t bytes) {
  return std::to_string(bytes >> 20) + " MiB";
}

// One zlib stream, ended however the inflate leaves it.
class Inflater {
 public:
  Inflater(int windowBits, const std::string& source) {
    if (inflateInit2(&_stream, windowBits) != Z_OK)
      throw ReadError(source, 0, "cannot start inflating (out of memory?)");
  }
  ~Inflater() { inflateEnd(&_stream); }
  // zlib's internal state belongs to one z_stream; a copy would make two destructors end the same
  // state.
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  z_stream& stream() { return _stream; }

 private:
  // Zeroed because inflateInit2 reads the allocator fields, where null selects zlib's own, and the
  // input fields.
  z_stream _stream{};
};

// Inflates data into out; false when it would take more than maxBytes. allMembers: every
// member of a multi-member gzip stream, as gunzip does.
bool inflateInto(std::string_view data, int windowBits, bool allMembers, std::size_t maxBytes,
                 const std::string& source, std::string& out) {
  Inflater inflater(windowBits, source);
  z_stream& z = inflater.stream();
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  std::size_t inputLeft = data.size();
  constexpr std::size_t chunk = 1 << 16;
  for (;;) {
    // avail_in is narrower than size_t on common 64-bit platforms, so long input is handed over in
    // slices. The slices are contiguous, and zlib moves next_in along by itself.
    if (z.avail_in == 0) {
      z.avail_in = static_cast<uInt>(std::min<std::size_t>(inputLeft, UINT_MAX));
      inputLeft -= z.avail_in;
    }
    if (out.size() > maxBytes) return false;
    // Leaves room for one byte past the limit, which tells output that just fits from output that
    // is too long. With a limit of 100 and 100 bytes written, room is 1: a finished stream leaves
    // it unused, a longer one fills it and is refused.
    const std::size_t room = std::min(chunk, maxBytes + 1 - out.size());
    const std::size_t before = out.size();
    out.resize(before + room);
    // Set anew each round, since the resize may have moved the buffer.
    z.next_out = reinterpret_cast<Bytef*>(&out[before]);
    z.avail_out = static_cast<uInt>(room);
    const int status = inflate(&z, Z_NO_FLUSH);
    out.resize(before + room - z.avail_out);
    if (out.size() > maxBytes) return false;
    if (status == Z_STREAM_END) {
      // Input consumed so far: of 100 bytes with none left to hand over and 40 still in avail_in,
      // 60 are used, so a next member would begin at index 60.
      const std::size_t used = data.size() - inputLeft - z.avail_in;
      // Another member may follow; anything else after the end is ignored, as gunzip does.
      if (!allMembers || data.size() - used < 2 || data[used] != '\x1f' || data[used + 1] != '\x8b')
        return true;
      // The reset keeps the input position, so the next member is appended to the same output and
      // counts towards the same limit.
      if (inflateReset(&z) != Z_OK) throw ReadError(source, 0, "cannot inflate: reset failed");
      continue;
    }
    // Z_BUF_ERROR only says that this call made no progress; it is final when there is no input
    // left to give.
    if (status == Z_BUF_ERROR && z.avail_in == 0 && inputLeft == 0)
      throw ReadError(source, 0, "the compressed data ends early (is the file truncated?)");
    if (status != Z_OK && status != Z_BUF_ERROR)
      throw ReadError(source, 0,
                      std::string("not valid compressed data: ") +
                          Utf8Text::ForTerminal(z.msg ? z.msg : "inflate failed"));
  }
}

}  // namespace

Packing PackingOf(std::string_view data) {
  if (data.size() >= 2 && data[0] == '\x1f' && data[1] == '\x8b') return Packing::Gzip;
  // An archive without entries begins directly with its end record, hence the second signature.
  if (data.size() >= 4 && data.substr(0, 2) == "PK" &&
      (data.substr(2, 2) == "\x03\x04" || data.substr(2, 2) == "\x05\x06"))
    return Packing::Zip;
  return Packing::Plain;
}

std::string Gunzip(std::string_view data, std::size_t maxBytes, const std::string& source) {
  std::string out;
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer, and check the
  // trailer's checksum.
  if (!inflateInto(data, 16 + MAX_WBITS, true, maxBytes, source, out))
    throw ReadError(source, 0,
                    "inflates to more than " + mib(maxBytes) +
                        ", the most a packed HepRep document is read up to");
  return out;
}

ZipArchive::ZipArchive(std::string data, std::string source)
    : _data(std::move(data)), _source(std::move(source)) {
  const std::string_view d(_data);
  const auto bad = [&](const std::string& reason) { return ReadError(_source, 0, reason); };
  // The end record: the last signature in the final 64 KiB + 22 bytes (a comment may follow it).
  constexpr std::size_t endSize = 22;
  if (d.size() < endSize) throw bad("not a zip archive: too short for its directory");
  std::size_t end = std::string_view::npos;
  const std::size_t lowest = d.size() > endSize + 0xFFFF ? d.size() - endSize - 0xFFFF : 0;
  // The decrement sits in the condition, so the first position tried is size - 22 and the last is
  // lowest, which works for lowest = 0 even though at is unsigned.
  for (std::size_t at = d.size() - endSize + 1; at-- > lowest;) {
    // The comment length must lead exactly to the end of the data, which rules out most chance
    // matches of the signature inside a comment.
    if (le(d, at, 4) == 0x06054b50 && at + endSize + le(d, at + 20, 2) == d.size()) {
      end = at;
      break;
    }
  }
  if (end == std::string_view::npos)
    throw bad("not a zip archive: no end of its directory (is the file truncated?)");
  const std::uint32_t count = le(d, end + 10, 2);
  const std::uint64_t dirSize = le(d, end + 12, 4);
  const std::uint64_t dirOffset = le(d, end + 16, 4);
  // All bits set in one of these fields means that the real value is in a zip64 record.
  if (count == 0xFFFF || dirSize == 0xFFFFFFFF || dirOffset == 0xFFFFFFFF)
    throw bad("a zip64 archive, which is not read; pack fewer or smaller files");
  if (le(d, end + 4, 2) != 0 || le(d, end + 6, 2) != 0 || le(d, end + 8, 2) != count)
    throw bad("a multi-part zip archive, which is not read");
  if (count > kMaxEntries)
    throw bad(std::to_string(count) + " entries, more than the " + std::to_string(kMaxEntries) +
              " an archive is read up to");
  // The sum is made in 64 bits, so two large 32-bit values cannot wrap round and pass.
  if (dirOffset + dirSize > end) throw bad("its directory lies outside the archive");
  std::size_t at = static_cast<std::size_t>(dirOffset);
  const std::size_t dirEnd = static_cast<std::size_t>(dirOffset + dirSize);
  _entries.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    // The fixed part of a directory record is 46 bytes; it must fit before its fields are read, as
    // le checks nothing.
    if (at + 46 > dirEnd || le(d, at, 4) != 0x02014b50)
      throw bad("its directory is damaged (entry " + std::to_string(i + 1) + ")");
    Entry e;
    const std::uint32_t flags = le(d, at + 8, 2);
    e.method = static_cast<std::uint16_t>(le(d, at + 10, 2));
    e.crc = le(d, at + 16, 4);
    e.packedSize = le(d, at + 20, 4);
    e.size = le(d, at + 24, 4);
    const std::size_t nameLength = le(d, at + 28, 2);
    const std::size_t extraLength = le(d, at + 30, 2);
    const std::size_t commentLength = le(d, at + 32, 2);
    e.headerOffset = le(d, at + 42, 4);
    // The name, extra field and comment follow the fixed part, and their lengths come from the
    // data, so they need a check of their own.
    if (at + 46 + nameLength + extraLength + commentLength > dirEnd)
      throw bad("its directory is damaged (entry " + std::to_string(i + 1) + ")");
    e.name = Utf8Text::Cleaned(d.substr(at + 46, nameLength));
    if (e.packedSize == 0xFFFFFFFF || e.size == 0xFFFFFFFF || e.headerOffset == 0xFFFFFFFF)
      throw bad(Utf8Text::ForTerminal(e.name) + ": a zip64 entry, which is not read");
    if (flags & 1) throw bad(Utf8Text::ForTerminal(e.name) + ": encrypted, which is not read");
    at += 46 + nameLength + extraLength + commentLength;
    _entries.push_back(std::move(e));
  }
}

std::string ZipArchive::Inflate(const Entry& e, std::size_t maxBytes) const {
  const std::string source = _source + ":" + e.name;
  const std::string_view d(_data);
  const auto bad = [&](const std::string& reason) { return ReadError(source, 0, reason); };
  if (e.headerOffset + 30 > d.size() || le(d, e.headerOffset, 4) != 0x04034b50)
    throw bad("damaged: no entry header where the directory says");
  const std::size_t header = static_cast<std::size_t>(e.headerOffset);
  // The name and extra lengths are read again from the entry's own header, because its extra field
  // may differ in length from the directory's. With a 10-byte name and 28 extra bytes the data
  // starts 68 bytes after the header.
  const std::uint64_t start = header + 30 + le(d, header + 26, 2) + le(d, header + 28, 2);
  if (start + e.packedSize > d.size()) throw bad("damaged: the entry runs past the archive");
  // Refused on the declared size, before memory is reserved for it.
  if (e.size > maxBytes)
    throw bad("inflates to " + std::to_string(e.size) + " bytes, more than the " + mib(maxBytes) +
              " a packed HepRep document is read up to");
  const std::string_view packed =
      d.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(e.packedSize));
  std::string out;
  if (e.method == 0) {
    out.assign(packed);
  } else if (e.method == 8) {
    // The declared size bounds the output: a liar is caught by the size check below.
    out.reserve(static_cast<std::size_t>(e.size));
    // Negative window bits select raw deflate, as zip entries carry no zlib header or checksum of
    // their own.
    if (!inflateInto(packed, -MAX_WBITS, false, static_cast<std::size_t>(e.size), source, out))
      throw bad("damaged: inflates to more than the " + std::to_string(e.size) +
                " bytes the directory says");
  } else {
    throw bad("packed with method " + std::to_string(e.method) +
              ", which is not read (only stored and deflated entries are)");
  }
  // Catches deflated data that ends short of the declared size, and stored data whose two sizes
  // disagree.
  if (out.size() != e.size)
    throw bad("damaged: " + std::to_string(out.size()) + " bytes where the directory says " +
              std::to_string(e.size));
  // Sizes are far below 4 GiB here, so one call covers the entry.
  const uLong crc =
      crc32(0L, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()));
  if (crc != e.crc) throw bad("damaged: its checksum does not match");
  return out;
}

}  // namespace Display
