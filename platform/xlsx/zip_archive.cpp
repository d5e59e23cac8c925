/*
 * Opens a zip archive in two stages. The constructor finds the end record, walks the central
 * directory, ties each record to its local header and builds a name index, throwing at the first
 * rule broken. A Reader then relies on those checked offsets and sizes while it copies or inflates
 * one entry, keeping a running CRC that Finish compares once the declared size has been produced.
 * The archive holds a view of the caller's bytes, which must outlive it and its readers.
 */
#include "platform/xlsx/zip_archive.h"

#include <algorithm>
#include <cstring>

#include "platform/xls/biff_format.h"  // FormatError
#include "platform/xls/bytes.h"

namespace xlsx {
namespace {

using xls::GetU16;
using xls::GetU32;

constexpr uint32_t kLocalSig = 0x04034b50, kCentralSig = 0x02014b50, kEndSig = 0x06054b50;
// The fixed part of each record, before its variable-length name, extra field and comment.
constexpr size_t kLocalFixed = 30, kCentralFixed = 46, kEndFixed = 22;
constexpr uint16_t kStored = 0, kDeflated = 8;

[[noreturn]] void Damaged(const std::string& what) { throw xls::FormatError("damaged .xlsx file: " + what); }
[[noreturn]] void Refused(const std::string& what) { throw xls::FormatError("refused .xlsx file: " + what); }

// Names come from the archive, so an error message gets at most 80 bytes of one, with control
// characters shown as question marks.
std::string Quoted(std::string_view name) {
  std::string q = "'";
  for (char c : name.substr(0, 80)) q.push_back(static_cast<unsigned char>(c) < 0x20 ? '?' : c);
  return q + (name.size() > 80 ? "...'" : "'");
}

// A name that could mean a place outside the folder an archive unpacks
// into: absolute, a drive, a parent step, or a NUL that cuts it short.
bool UnsafeName(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return true;
  if (name[0] == '/' || name[0] == '\\') return true;
  if (name.size() >= 2 && name[1] == ':') return true;
  size_t start = 0;
  // Runs one step past the end so that the last component is tested too. In "a/../b" the slash at
  // 4 closes the component starting at 2, which is ".."; "a..b" has no such component and passes.
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '/' && name[i] != '\\') continue;
    if (name.substr(start, i - start) == "..") return true;
    start = i + 1;
  }
  return false;
}

// The end-of-central-directory record: the last one, within the comment's
// 64 KiB of the end.
size_t FindEnd(std::span<const uint8_t> b) {
  if (b.size() < kEndFixed) Damaged("too short for a zip archive");
  // The comment's length is a 16-bit field, so the record starts at most 65535 + 22 bytes before
  // the end. For 70000 bytes the search stops at 69978 - 65535 = 4443.
  const size_t lowest = b.size() - kEndFixed > 0xFFFF ? b.size() - kEndFixed - 0xFFFF : 0;
  // Walks backwards from the last place a whole record fits. The signature may also occur inside a
  // comment, so a match counts only if its own comment length stays within the file.
  for (size_t p = b.size() - kEndFixed + 1; p-- > lowest;)
    if (GetU32(&b[p]) == kEndSig && p + kEndFixed + GetU16(&b[p + 20]) <= b.size()) return p;
  Damaged("no end of central directory (the archive is truncated or not a zip file)");
}

}  // namespace

bool IsZip(std::span<const uint8_t> bytes) { return bytes.size() >= 4 && GetU32(bytes.data()) == kLocalSig; }

ZipArchive::ZipArchive(std::span<const uint8_t> b, const ZipLimits& limits) : bytes_(b) {
  const size_t end = FindEnd(b);
  const uint8_t* e = &b[end];
  // Both disk numbers must be 0, and the entry count for this disk must equal the total.
  if (GetU16(e + 4) != 0 || GetU16(e + 6) != 0 || GetU16(e + 8) != GetU16(e + 10)) Refused("a multi-volume archive");
  const size_t count = GetU16(e + 10);
  const uint64_t cdSize = GetU32(e + 12), cdOffset = GetU32(e + 16);
  // These all-ones values are the marks by which a zip says that the real number is in a ZIP64
  // record.
  if (count == 0xFFFF || cdOffset == 0xFFFFFFFF || cdSize == 0xFFFFFFFF) Refused("a ZIP64 archive (larger than any workbook read here)");
  if (count > limits.maxEntries) Refused("more than " + std::to_string(limits.maxEntries) + " entries");
  // The offset is compared first, so that end - cdOffset cannot wrap below zero.
  if (cdOffset > end || cdSize > end - cdOffset) Damaged("the central directory lies outside the archive");

  // The central directory: one record per entry, nothing else.
  uint64_t total = 0;
  size_t p = cdOffset;
  const size_t cdEnd = cdOffset + cdSize;
  std::vector<uint64_t> localOffsets;
  for (size_t i = 0; i < count; ++i) {
    // The fixed part must fit before any of its fields is read; the variable lengths it gives are
    // checked in turn before the name is copied.
    if (p + kCentralFixed > cdEnd || GetU32(&b[p]) != kCentralSig) Damaged("a broken central directory record");
    const uint8_t* c = &b[p];
    const uint16_t flags = GetU16(c + 8);
    ZipEntry z;
    z.method = GetU16(c + 10);
    z.crc = GetU32(c + 16);
    z.compressedSize = GetU32(c + 20);
    z.size = GetU32(c + 24);
    const size_t nameLen = GetU16(c + 28), extraLen = GetU16(c + 30), commentLen = GetU16(c + 32);
    const uint64_t local = GetU32(c + 42);
    if (p + kCentralFixed + nameLen + extraLen + commentLen > cdEnd) Damaged("a central directory record runs past the directory");
    z.name.assign(reinterpret_cast<const char*>(c + kCentralFixed), nameLen);
    p += kCentralFixed + nameLen + extraLen + commentLen;
    if (UnsafeName(z.name)) Refused("entry name " + Quoted(z.name) + " is absolute or climbs out with '..'");
    // Bit 0 marks encryption and bit 6 strong encryption.
    if (flags & 0x0041) Refused("entry " + Quoted(z.name) + " is encrypted");
    if (z.method != kStored && z.method != kDeflated)
      Refused("entry " + Quoted(z.name) + " is compressed by method " + std::to_string(z.method) + " (only stored and deflated are read)");
    if (z.size == 0xFFFFFFFF || z.compressedSize == 0xFFFFFFFF || local == 0xFFFFFFFF)
      Refused("entry " + Quoted(z.name) + " has ZIP64 sizes");
    if (z.method == kStored && z.compressedSize != z.size) Damaged("stored entry " + Quoted(z.name) + " has two sizes");
    // Judged on declared sizes, before anything is inflated. 2 MiB from 16 KiB is a ratio of 128
    // and is refused under the default limits, while an entry of exactly 1 MiB is exempt. The
    // divisor is at least 1, so a compressed size of 0 does not divide by zero.
    if (z.size > limits.ratioGrace && z.size / std::max<uint64_t>(z.compressedSize, 1) >= limits.maxRatio)
      Refused("entry " + Quoted(z.name) + " inflates " + std::to_string(z.size / std::max<uint64_t>(z.compressedSize, 1)) +
              " times (a zip bomb; at most " + std::to_string(limits.maxRatio) + ")");
    // Cannot overflow: fewer than 65535 entries of less than 4 GiB each stay below 2^48.
    total += z.size;
    localOffsets.push_back(local);
    entries_.push_back(std::move(z));
  }
  if (p != cdEnd) Damaged("the central directory holds more than its entries");
  if (total > limits.maxTotalBytes)
    Refused("its entries would inflate to " + std::to_string(total) + " bytes (a zip bomb; at most " +
            std::to_string(limits.maxTotalBytes) + ")");

  // Each entry's local header and data, before the directory and apart
  // from every other entry's.
  std::vector<std::pair<uint64_t, uint64_t>> spans;  // [start, end) of each entry
  for (size_t i = 0; i < entries_.size(); ++i) {
    ZipEntry& z = entries_[i];
    const uint64_t lo = localOffsets[i];
    if (lo + kLocalFixed > cdOffset || GetU32(&b[lo]) != kLocalSig) Damaged("entry " + Quoted(z.name) + " has no local header");
    const size_t nameLen = GetU16(&b[lo + 26]), extraLen = GetU16(&b[lo + 28]);
    if (lo + kLocalFixed + nameLen + extraLen > cdOffset) Damaged("entry " + Quoted(z.name) + "'s local header runs past its data");
    // Both headers must agree on the name, or another zip reader could see a different entry in
    // the same bytes.
    if (std::string_view(reinterpret_cast<const char*>(&b[lo + kLocalFixed]), nameLen) != z.name)
      Refused("entry " + Quoted(z.name) + " has another name in its local header");
    z.dataOffset = lo + kLocalFixed + nameLen + extraLen;
    // The check on the header's lengths has put dataOffset at or before cdOffset, so this
    // subtraction cannot wrap.
    if (z.compressedSize > cdOffset - z.dataOffset) Damaged("entry " + Quoted(z.name) + "'s data runs past the archive");
    spans.emplace_back(lo, z.dataOffset + z.compressedSize);
  }
  std::sort(spans.begin(), spans.end());
  // Sorted by start, so comparing neighbours is enough. [0,100) and [100,180) may touch; a second
  // start of 99 is refused.
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].second) Refused("entries overlap (a zip bomb's trick)");

  byName_.resize(entries_.size());
  for (size_t i = 0; i < byName_.size(); ++i) byName_[i] = i;
  // Sorting indices leaves entries_ in directory order, gives Find its binary search and brings
  // equal names next to each other for the duplicate check.
  std::sort(byName_.begin(), byName_.end(), [&](size_t x, size_t y) { return entries_[x].name < entries_[y].name; });
  for (size_t i = 1; i < byName_.size(); ++i)
    if (entries_[byName_[i]].name == entries_[byName_[i - 1]].name) Refused("two entries named " + Quoted(entries_[byName_[i]].name));
}

const ZipEntry* ZipArchive::Find(std::string_view name) const {
  auto it = std::lower_bound(byName_.begin(), byName_.end(), name, [&](size_t i, std::string_view n) { return entries_[i].name < n; });
  return it != byName_.end() && entries_[*it].name == name ? &entries_[*it] : nullptr;
}

std::string ZipArchive::ReadAll(const ZipEntry& e) const {
  std::string s(e.size, '\0');
  Reader r = Open(e);
  size_t have = 0;
  // The last turn asks for 0 bytes. Read tests for the end of the entry before it tests cap, so
  // that call still reaches Finish and the CRC is checked.
  for (size_t n; (n = r.Read(reinterpret_cast<uint8_t*>(s.data()) + have, s.size() - have)) > 0;) have += n;
  return s;
}

// ---- reading one entry ----

ZipArchive::Reader::Reader(std::span<const uint8_t> archive, const ZipEntry& entry)
    : entry_(entry), data_(archive.subspan(entry.dataOffset, entry.compressedSize)) {
  crc_ = static_cast<uint32_t>(crc32(0, nullptr, 0));
  if (entry.method != kDeflated) return;
  // Negative window bits select raw deflate, since a zip entry carries no zlib header or trailer.
  if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  inflating_ = true;
  z_.next_in = const_cast<Bytef*>(data_.data());
  z_.avail_in = static_cast<uInt>(data_.size());
}

ZipArchive::Reader::~Reader() {
  if (inflating_) inflateEnd(&z_);
}

size_t ZipArchive::Reader::Read(uint8_t* out, size_t cap) {
  if (done_) return 0;
  const uint64_t left = entry_.size - produced_;
  if (left == 0) {
    Finish();
    return 0;
  }
  if (cap == 0) return 0;
  // Limiting the piece to what is left keeps output within the declared size, and the 1 GiB cap
  // keeps it within zlib's uInt.
  const size_t want = static_cast<size_t>(std::min<uint64_t>({cap, left, uint64_t{1} << 30}));
  size_t got = 0;
  if (!inflating_) {
    std::memcpy(out, data_.data() + produced_, want);
    got = want;
  } else {
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(want);
    // Inflate can take input, such as a block's header, without giving output. Returning 0 then
    // would look like the end of the entry, so it is called again; input that runs out gives
    // Z_BUF_ERROR and counts as damage.
    while (got == 0) {
      const int rc = inflate(&z_, Z_NO_FLUSH);
      got = want - z_.avail_out;
      if (rc == Z_STREAM_END) {
        if (produced_ + got < entry_.size) Damaged("entry " + Quoted(entry_.name) + " is shorter than its declared size");
        break;
      }
      if (rc != Z_OK) Damaged("entry " + Quoted(entry_.name) + "'s compressed data is broken");
    }
  }
  crc_ = static_cast<uint32_t>(crc32(crc_, out, static_cast<uInt>(got)));
  produced_ += got;
  return got;
}

// All the declared bytes have come: the data must end here and match its CRC.
void ZipArchive::Reader::Finish() {
  done_ = true;
  if (inflating_) {
    // One spare byte of room shows whether the stream holds more than declared: if it gets filled,
    // the entry is refused. Otherwise inflate runs on until it reports the stream's end.
    for (;;) {
      uint8_t extra;
      z_.next_out = &extra;
      z_.avail_out = 1;
      const int rc = inflate(&z_, Z_NO_FLUSH);
      if (z_.avail_out == 0) Refused("entry " + Quoted(entry_.name) + " inflates past its declared size");
      if (rc == Z_STREAM_END) break;
      if (rc != Z_OK) Damaged("entry " + Quoted(entry_.name) + "'s compressed data does not end where its size says");
    }
  }
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION  // so that mutated bytes reach the XML
  if (crc_ != entry_.crc) Damaged("entry " + Quoted(entry_.name) + " fails its CRC check");
#endif
}

}  // namespace xlsx
