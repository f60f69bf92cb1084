#ifndef TAVO_DISPLAY_PACKEDFILE_H
#define TAVO_DISPLAY_PACKEDFILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Compressed HepRep files: gzip streams and zip archives (stored or deflated entries), told by
// their first bytes. Everything is checked against the bytes actually there, and inflating stops
// at a bound, so that a small hostile file cannot make a huge one in memory. Faults throw
// Display::ReadError naming the file (and the entry).
namespace Display {

enum class Packing { Plain, Gzip, Zip };

Packing PackingOf(std::string_view data);

// The inflated gzip stream (every member of it), at most maxBytes.
std::string Gunzip(std::string_view data, std::size_t maxBytes, const std::string& source);

class ZipArchive {
 public:
  struct Entry {
    std::string name;
    std::uint16_t method = 0;  // 0 stored, 8 deflated
    std::uint32_t crc = 0;
    std::uint64_t packedSize = 0;
    std::uint64_t size = 0;
    std::uint64_t headerOffset = 0;
  };

  // Entries beyond this many are refused: no spill holds that many events.
  static constexpr std::size_t kMaxEntries = 100000;

  // Reads the central directory of the archive in data; source names it in errors.
  ZipArchive(std::string data, std::string source);

  const std::vector<Entry>& entries() const { return _entries; }
  const std::string& source() const { return _source; }
  // The entry's bytes, checked against its size and CRC; refused past maxBytes.
  std::string Inflate(const Entry& entry, std::size_t maxBytes) const;

 private:
  std::string _data;
  std::string _source;
  std::vector<Entry> _entries;
};

}  // namespace Display

#endif
