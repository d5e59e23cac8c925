// Reading the entries of a zip archive held in memory, as the .xlsx reader
// needs them: found through the central directory, inflated by zlib in
// pieces as they are read. The archive comes from outside, so everything is
// checked before a byte is inflated, and hostile archives are refused with
// xls::FormatError: zip bombs (a total and a ratio cap), entries that
// overlap or inflate past their declared size, names that would climb out
// of a folder, encrypted or damaged entries. Names are only keys here; no
// file is ever made from one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

namespace xlsx {

// The caps every archive is held to.
struct ZipLimits {
  uint64_t maxTotalBytes = uint64_t{1} << 30;  // all entries together, inflated
  uint64_t maxRatio = 100;                     // inflated / compressed bytes of an entry...
  uint64_t ratioGrace = uint64_t{1} << 20;     // ...once it inflates past this size
  size_t maxEntries = 100000;
};

struct ZipEntry {
  std::string name;
  uint16_t method = 0;  // 0 stored, 8 deflated
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t size = 0;  // inflated, as declared
  uint64_t dataOffset = 0;  // the compressed bytes, after the local header
};

class ZipArchive {
 public:
  // Reads and checks the central directory; throws xls::FormatError.
  explicit ZipArchive(std::span<const uint8_t> bytes, const ZipLimits& limits = {});

  const std::vector<ZipEntry>& Entries() const { return entries_; }
  // The entry of that name (exact, as stored), nullptr when there is none.
  const ZipEntry* Find(std::string_view name) const;

  // An entry's bytes in pieces: Read fills up to `cap` bytes and returns how
  // many, 0 at the end (where the size and the CRC have been checked).
  // Throws xls::FormatError when the data is damaged or runs past the size
  // the directory declared.
  class Reader {
   public:
    Reader(std::span<const uint8_t> archive, const ZipEntry& entry);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    size_t Read(uint8_t* out, size_t cap);

   private:
    void Finish();
    const ZipEntry& entry_;
    std::span<const uint8_t> data_;
    z_stream z_{};
    bool inflating_ = false, done_ = false;
    uint64_t produced_ = 0;
    uint32_t crc_ = 0;
  };

  Reader Open(const ZipEntry& e) const { return Reader(bytes_, e); }
  // The whole entry, for the small parts.
  std::string ReadAll(const ZipEntry& e) const;

 private:
  std::span<const uint8_t> bytes_;
  std::vector<ZipEntry> entries_;
  std::vector<size_t> byName_;  // entry indices sorted by name
};

// True when the bytes start as a zip archive does (a local file header).
bool IsZip(std::span<const uint8_t> bytes);

}  // namespace xlsx
