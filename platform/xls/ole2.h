// The OLE2 compound file that wraps a BIFF8 workbook stream.
//
// Hand-written rather than libgsf: libgsf drags GLib/GObject into a static
// library that ends up inside a dlopen()ed plug-in, and reading through its
// GsfInput copies every sector. We need one stream out and one stream in, so
// a few hundred bounds-checked lines do it; our own files come out with the
// stream in consecutive sectors, and the reader then hands back a view of the
// file instead of a copy. We write version 3 (512-byte sectors) only and read
// versions 3 and 4, big streams and mini streams.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace xls::ole2 {

constexpr size_t kSectorSize = 512;
constexpr size_t kHeaderSize = 512;
// Streams shorter than this live in the mini stream; we pad ours up to it.
constexpr size_t kMiniStreamCutoff = 4096;

// `file` holds kHeaderSize reserved bytes followed by the stream. Pads the
// stream to whole sectors (at least kMiniStreamCutoff bytes), appends the
// directory, FAT and DIFAT sectors and fills in the header. The stream is never
// copied, so a caller can serialise straight into the final buffer.
void FinishCompoundFile(std::vector<uint8_t>& file, std::string_view streamName);
// The same for a file in pieces, written one after the other: the header
// goes at the start of the first piece, the rest after the last one.
void FinishCompoundFile(std::vector<std::vector<uint8_t>>& pieces, std::string_view streamName);

std::vector<uint8_t> WriteCompoundFile(std::span<const uint8_t> stream, std::string_view streamName);

// Bytes of one stream: a view into the file when its sectors are consecutive,
// otherwise an owned copy.
class StreamData {
 public:
  std::span<const uint8_t> bytes() const { return view_; }

 private:
  friend class Reader;
  std::span<const uint8_t> view_;
  std::vector<uint8_t> owned_;
};

class Reader {
 public:
  // Parses header, FAT and directory; throws FormatError on damage (bad
  // signature, sector ids out of range, FAT or directory loops).
  explicit Reader(std::span<const uint8_t> file);

  // Stream names compare case-insensitively (ASCII), as Excel does.
  bool HasStream(std::string_view name) const;
  // Throws FormatError if absent or damaged. The result may point into the file.
  StreamData ReadStream(std::string_view name) const;

 private:
  struct Entry {
    std::u16string name;
    uint8_t type;
    uint32_t start;
    uint64_t size;
  };
  std::span<const uint8_t> SectorBytes(uint32_t id) const;
  std::vector<uint32_t> Chain(uint32_t start, const std::vector<uint32_t>& fat, size_t limit, const char* what) const;
  const Entry* Find(std::string_view name) const;

  std::span<const uint8_t> file_;
  unsigned shift_ = 9;
  size_t sectorSize_ = 512;
  uint32_t sectorCount_ = 0;
  uint32_t miniCutoff_ = 4096;
  uint32_t firstMiniFat_ = 0;
  uint32_t miniFatCount_ = 0;  // informational; the chain decides
  enum : uint8_t { kOwnerNone, kOwnerDifat, kOwnerFat, kOwnerDirectory, kOwnerMiniStream, kOwnerMiniFat };
  std::vector<uint8_t> owner_;
  std::vector<uint32_t> fat_;
  std::vector<uint32_t> miniFat_;
  std::vector<uint32_t> rootChain_;
  std::vector<Entry> entries_;
};

}  // namespace xls::ole2
