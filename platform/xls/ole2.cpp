/*
 * Wraps a single stream in an OLE2 compound file and reads named streams back out of one. Writing
 * puts the stream's sectors first, then the directory, FAT and DIFAT sectors, and fills in the
 * header last, once their positions are known. Reading does the reverse: the Reader constructor
 * checks the header, loads the FAT, the directory and the mini stream tables, and records which
 * structure owns each sector; ReadStream then relies on those tables. Damage is reported by
 * throwing FormatError. Stream data may point straight into the input, so the file's bytes must
 * outlive both the Reader and the data it returns.
 */
#include "platform/xls/ole2.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/xls/biff_format.h"
#include "platform/xls/bytes.h"

namespace xls::ole2 {
namespace {

constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFatSect = 0xFFFFFFFD;
constexpr uint32_t kDifSect = 0xFFFFFFFC;
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr size_t kEntrySize = 128;
// The ids start at byte 76 of the header, and 76 + 4 * 109 = 512 fills it exactly.
constexpr size_t kHeaderDifat = 109;
constexpr size_t kIdsPerSector = kSectorSize / 4;

void WriteEntry(uint8_t* e, std::u16string_view name, uint8_t type, uint32_t child, uint32_t start, uint32_t size) {
  // Clearing the entry also supplies the zero that ends the name.
  std::memset(e, 0, kEntrySize);
  for (size_t i = 0; i < name.size() && i < 31; ++i) PutU16(e + 2 * i, name[i]);
  // The length is in bytes and includes the final zero: "Root Entry" gives (10 + 1) * 2 = 22. An
  // unused entry has length 0.
  PutU16(e + 64, static_cast<uint16_t>(name.empty() ? 0 : (name.size() + 1) * 2));
  e[66] = type;
  e[67] = 1;  // black: a one-node tree is trivially balanced
  PutU32(e + 68, kNoStream);
  PutU32(e + 72, kNoStream);
  PutU32(e + 76, child);
  PutU32(e + 116, start);
  PutU32(e + 120, size);
}

std::u16string AsciiToU16(std::string_view s) { return std::u16string(s.begin(), s.end()); }

char16_t Fold(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

}  // namespace

void FinishCompoundFile(std::vector<uint8_t>& file, std::string_view streamName) {
  std::vector<std::vector<uint8_t>> pieces(1);
  // The buffer is moved in and back, so its bytes aren't copied here. If the call between throws,
  // the caller's content is gone.
  pieces[0] = std::move(file);
  FinishCompoundFile(pieces, streamName);
  file = std::move(pieces[0]);
}

void FinishCompoundFile(std::vector<std::vector<uint8_t>>& pieces, std::string_view streamName) {
  // The pieces joined together are header space followed by the stream, and the header space must
  // lie entirely in the first one, where it is filled in below.
  if (pieces.empty() || pieces.front().size() < kHeaderSize) throw std::logic_error("FinishCompoundFile: header space missing");
  size_t fileSize = 0;
  for (const auto& p : pieces) fileSize += p.size();
  // Readers look for streams below the cutoff in the mini stream, which this writer doesn't
  // create. A short stream is therefore padded with zeros up to the cutoff, and the directory
  // records the padded size.
  size_t streamSize = std::max(fileSize - kHeaderSize, kMiniStreamCutoff);
  if (streamSize > 0xFFFFFFFFu - kSectorSize) throw std::length_error("workbook stream exceeds 4 GiB");
  const size_t n = (streamSize + kSectorSize - 1) / kSectorSize;
  // Total sectors T = n + 1 (directory) + f (FAT) + d (DIFAT), where the FAT
  // must map all T of them; iterate to the fixed point.
  size_t f = 1, d = 0;
  // Adding FAT sectors raises the number of sectors to map, which can call for one more. With n =
  // 127 the first pass has 129 sectors and needs 2 FAT sectors; the second has 130, still needs 2,
  // and the loop ends. f and d never shrink from pass to pass, so the values settle.
  for (;;) {
    size_t total = n + 1 + f + d;
    size_t nf = (total + kIdsPerSector - 1) / kIdsPerSector;
    // One slot of each DIFAT sector is the link to the next, which leaves 127 ids: 110 FAT sectors
    // need one DIFAT sector, 237 need two.
    size_t nd = nf > kHeaderDifat ? (nf - kHeaderDifat + kIdsPerSector - 2) / (kIdsPerSector - 1) : 0;
    if (nf == f && nd == d) break;
    f = nf, d = nd;
  }
  const size_t total = n + 1 + f + d;
  const uint32_t dirSector = static_cast<uint32_t>(n);
  const uint32_t firstFat = dirSector + 1;
  const uint32_t firstDifat = static_cast<uint32_t>(firstFat + f);
  // Everything past the stream's bytes goes in the last piece.
  std::vector<uint8_t>& last = pieces.back();
  const size_t lastStart = fileSize - last.size();
  // This may move the buffer, so pointers into it, from sector() or for the header, may be taken
  // only afterwards. The new bytes are zero, which also pads the stream's last sector.
  last.resize(kHeaderSize + total * kSectorSize - lastStart, 0);
  // Works only for sectors lying in the last piece. The directory and everything behind it do,
  // because they start at or after the old end of the data.
  auto sector = [&](size_t id) { return last.data() + (kHeaderSize + id * kSectorSize - lastStart); };

  // Directory: the root storage and the one stream.
  uint8_t* dir = sector(dirSector);
  WriteEntry(dir, u"Root Entry", 5, 1, kEndOfChain, 0);
  WriteEntry(dir + kEntrySize, AsciiToU16(streamName), 2, kNoStream, 0, static_cast<uint32_t>(streamSize));
  // Four entries of 128 bytes fill the directory sector, so the two left over are written as
  // unused.
  for (int i = 2; i < 4; ++i) WriteEntry(dir + i * kEntrySize, u"", 0, kNoStream, 0, 0);

  // FAT.
  uint8_t* fat = sector(firstFat);
  // Sets each slot to kFree, which is what the slots beyond the last sector must keep.
  std::memset(fat, 0xFF, f * kSectorSize);
  for (size_t i = 0; i < n; ++i) PutU32(fat + 4 * i, i + 1 == n ? kEndOfChain : static_cast<uint32_t>(i + 1));
  PutU32(fat + 4 * dirSector, kEndOfChain);
  for (size_t i = 0; i < f; ++i) PutU32(fat + 4 * (firstFat + i), kFatSect);
  for (size_t i = 0; i < d; ++i) PutU32(fat + 4 * (firstDifat + i), kDifSect);

  // Header.
  uint8_t* h = pieces.front().data();
  // Whatever the caller had in the header space is overwritten.
  std::memset(h, 0, kHeaderSize);
  std::memcpy(h, kSignature, 8);
  PutU16(h + 24, 0x003E);
  PutU16(h + 26, 0x0003);
  PutU16(h + 28, 0xFFFE);
  // Sizes are stored as powers of two: 9 for 512-byte sectors and 6 for 64-byte mini sectors. The
  // Reader checks both.
  PutU16(h + 30, 9);
  PutU16(h + 32, 6);
  PutU32(h + 44, static_cast<uint32_t>(f));
  PutU32(h + 48, dirSector);
  PutU32(h + 56, kMiniStreamCutoff);
  PutU32(h + 60, kEndOfChain);
  PutU32(h + 64, 0);
  PutU32(h + 68, d ? firstDifat : kEndOfChain);
  PutU32(h + 72, static_cast<uint32_t>(d));
  for (size_t i = 0; i < kHeaderDifat; ++i) PutU32(h + 76 + 4 * i, i < f ? static_cast<uint32_t>(firstFat + i) : kFree);
  // DIFAT sectors: 127 FAT sector ids and the id of the next DIFAT sector.
  size_t fatId = kHeaderDifat;
  for (size_t k = 0; k < d; ++k) {
    uint8_t* s = sector(firstDifat + k);
    std::memset(s, 0xFF, kSectorSize);
    // Goes on where the header's 109 ids stopped; slots that aren't reached keep kFree from the
    // memset.
    for (size_t i = 0; i < kIdsPerSector - 1 && fatId < f; ++i, ++fatId)
      PutU32(s + 4 * i, static_cast<uint32_t>(firstFat + fatId));
    PutU32(s + 4 * (kIdsPerSector - 1), k + 1 < d ? static_cast<uint32_t>(firstDifat + k + 1) : kEndOfChain);
  }
}

std::vector<uint8_t> WriteCompoundFile(std::span<const uint8_t> stream, std::string_view streamName) {
  std::vector<uint8_t> file;
  file.reserve(kHeaderSize + stream.size() + 4 * kSectorSize);
  file.resize(kHeaderSize);
  file.insert(file.end(), stream.begin(), stream.end());
  FinishCompoundFile(file, streamName);
  return file;
}

// ---- reading ----

std::span<const uint8_t> Reader::SectorBytes(uint32_t id) const {
  // Sector ids were checked against sectorCount_; the last sector may be cut
  // short by a truncated file, callers see fewer bytes.
  size_t off = (static_cast<size_t>(id) + 1) << shift_;
  // The id must be below sectorCount_, or this subtraction would wrap around. The offset uses id +
  // 1 because the header takes up one whole sector, even when sectors are 4096 bytes.
  size_t len = std::min(sectorSize_, file_.size() - off);
  return file_.subspan(off, len);
}

std::vector<uint32_t> Reader::Chain(uint32_t start, const std::vector<uint32_t>& fat, size_t limit,
                                    const char* what) const {
  std::vector<uint32_t> chain;
  std::vector<bool> seen(fat.size());
  for (uint32_t s = start; s != kEndOfChain;) {
    // The two bounds differ because a FAT comes in whole sectors and usually has more slots than
    // the file has sectors. A free or table marker met inside a chain is larger than both and ends
    // up here too.
    if (s >= fat.size() || s >= limit) throw FormatError(std::string("damaged file: ") + what + " chain leaves the file");
    // Without this check a chain pointing back into itself would grow without end.
    if (seen[s]) throw FormatError(std::string("damaged file: ") + what + " chain loops");
    seen[s] = true;
    chain.push_back(s);
    s = fat[s];
  }
  return chain;
}

Reader::Reader(std::span<const uint8_t> file) : file_(file) {
  if (file.size() >= 2) {
    // Tested before the signature so that an old bare BIFF file gets a message saying what it is.
    uint16_t first = GetU16(file.data());
    if (first == biff::kBofBiff2 || first == biff::kBofBiff3 || first == biff::kBofBiff4 || first == biff::kBof)
      throw FormatError("unsupported file: a bare BIFF stream from Excel 4.0 or older; only Excel 97-2003 (BIFF8) .xls files are read");
  }
  if (file.size() < kHeaderSize || std::memcmp(file.data(), kSignature, 8) != 0)
    throw FormatError("not an .xls file: the OLE2 compound file signature is missing");
  const uint8_t* h = file.data();
  shift_ = GetU16(h + 30);
  if (shift_ != 9 && shift_ != 12) throw FormatError("damaged file: unsupported OLE2 sector size");
  sectorSize_ = size_t{1} << shift_;
  if (GetU16(h + 32) != 6) throw FormatError("damaged file: unsupported OLE2 mini sector size");
  if (file.size() <= sectorSize_) throw FormatError("damaged file: no sectors after the OLE2 header");
  // Rounds up, so a partial last sector counts: 1025 bytes with 512-byte sectors give 1024 / 512 =
  // 2 sectors, the second holding one byte.
  size_t count = (file.size() - sectorSize_ + sectorSize_ - 1) / sectorSize_;
  // The cap keeps real sector ids below the special marker values.
  sectorCount_ = static_cast<uint32_t>(std::min<size_t>(count, 0xFFFFFFF0u));
  const uint32_t firstDir = GetU32(h + 48);
  miniCutoff_ = GetU32(h + 56);
  firstMiniFat_ = GetU32(h + 60);
  miniFatCount_ = GetU32(h + 64);
  uint32_t difat = GetU32(h + 68);
  if (miniCutoff_ != 4096) throw FormatError("damaged file: bad OLE2 mini stream cutoff");

  // Which structure owns each sector: two owning one is damage, and a
  // stream running into a structure is damage too.
  owner_.assign(sectorCount_, kOwnerNone);
  // Must run before SectorBytes, which relies on the id being in range. It also ends a DIFAT chain
  // that loops, because the second visit finds the sector already owned.
  auto claim = [&](uint32_t id, uint8_t who, const char* what) {
    if (id >= sectorCount_) throw FormatError(std::string("damaged file: ") + what + " sector outside the file");
    if (owner_[id] != kOwnerNone) throw FormatError(std::string("damaged file: ") + what + " sector used twice");
    owner_[id] = who;
  };

  // The FAT's own sector ids: 109 in the header, the rest in DIFAT sectors.
  // The header's count of FAT sectors is not trusted (some writers leave
  // garbage there); unused slots hold FREE.
  std::vector<uint32_t> fatSectors;
  for (size_t i = 0; i < kHeaderDifat; ++i) fatSectors.push_back(GetU32(h + 76 + 4 * i));
  const size_t idsPer = sectorSize_ / 4;
  while (difat != kEndOfChain && difat != kFree) {
    claim(difat, kOwnerDifat, "OLE2 DIFAT");
    auto s = SectorBytes(difat);
    if (s.size() < sectorSize_) throw FormatError("damaged file: truncated OLE2 DIFAT sector");
    for (size_t i = 0; i + 1 < idsPer; ++i) fatSectors.push_back(GetU32(s.data() + 4 * i));
    difat = GetU32(s.data() + 4 * (idsPer - 1));
  }
  for (uint32_t id : fatSectors) {
    if (id == kFree || id == kEndOfChain) continue;
    claim(id, kOwnerFat, "OLE2 FAT");
    auto s = SectorBytes(id);
    // Slots lost to a cut-off sector are filled with kFree, so that the slots of the next FAT
    // sector still line up with their sector ids.
    for (size_t i = 0; i < idsPer; ++i) fat_.push_back(4 * i + 4 <= s.size() ? GetU32(s.data() + 4 * i) : kFree);
  }
  if (fat_.empty()) throw FormatError("damaged file: the OLE2 FAT is empty");

  for (uint32_t id : Chain(firstDir, fat_, sectorCount_, "OLE2 directory")) {
    claim(id, kOwnerDirectory, "OLE2 directory");
    auto s = SectorBytes(id);
    for (size_t off = 0; off + kEntrySize <= s.size(); off += kEntrySize) {
      const uint8_t* e = s.data() + off;
      Entry en;
      en.type = e[66];
      // Unused entries are dropped, so positions in entries_ may differ from those on disk.
      // Streams are found by name alone and the tree links aren't read.
      if (en.type != 1 && en.type != 2 && en.type != 5) continue;
      size_t nameBytes = std::min<size_t>(GetU16(e + 64), 64);
      for (size_t i = 0; i + 1 < nameBytes; i += 2) {
        char16_t c = GetU16(e + i);
        if (c == 0) break;
        en.name.push_back(c);
      }
      en.start = GetU32(e + 116);
      // With 512-byte sectors only the low 32 bits are used as the size.
      en.size = shift_ == 9 ? GetU32(e + 120) : GetU64(e + 120);
      entries_.push_back(std::move(en));
    }
  }
  if (entries_.empty() || entries_[0].type != 5) throw FormatError("damaged file: OLE2 root entry missing");
  const Entry& root = entries_[0];
  if (root.size > 0 && root.start != kEndOfChain) {
    rootChain_ = Chain(root.start, fat_, sectorCount_, "OLE2 mini stream");
    for (uint32_t id : rootChain_) claim(id, kOwnerMiniStream, "OLE2 mini stream");
    // ReadStream depends on this: a mini sector inside root.size then always falls on a sector in
    // rootChain_.
    if (root.size > rootChain_.size() * sectorSize_) throw FormatError("damaged file: OLE2 mini stream is cut short");
    if (firstMiniFat_ != kEndOfChain && firstMiniFat_ != kFree) {
      for (uint32_t id : Chain(firstMiniFat_, fat_, sectorCount_, "OLE2 MiniFAT")) {
        claim(id, kOwnerMiniFat, "OLE2 MiniFAT");
        auto s = SectorBytes(id);
        for (size_t i = 0; i + 4 <= s.size(); i += 4) miniFat_.push_back(GetU32(s.data() + i));
      }
    }
  }
}

const Reader::Entry* Reader::Find(std::string_view name) const {
  for (const Entry& e : entries_) {
    if (e.type != 2 || e.name.size() != name.size()) continue;
    bool same = true;
    // The cast stops bytes from 0x80 up from being sign-extended into a different character. Fold
    // makes ASCII letters compare without case.
    for (size_t i = 0; i < name.size() && same; ++i) same = Fold(e.name[i]) == Fold(static_cast<unsigned char>(name[i]));
    if (same) return &e;
  }
  return nullptr;
}

bool Reader::HasStream(std::string_view name) const { return Find(name) != nullptr; }

StreamData Reader::ReadStream(std::string_view name) const {
  const Entry* e = Find(name);
  if (!e) throw FormatError("damaged file: stream '" + std::string(name) + "' not found");
  StreamData out;
  // Returns before looking at the start sector, which has no meaning for an empty stream.
  if (e->size == 0) return out;
  // Stops a damaged size before it is used for a reservation.
  if (e->size > file_.size()) throw FormatError("damaged file: stream larger than the file");
  const size_t size = static_cast<size_t>(e->size);
  if (size >= miniCutoff_) {
    auto chain = Chain(e->start, fat_, sectorCount_, "OLE2 stream");
    // An ordinary stream may only use sectors that no table and no mini stream has claimed.
    for (uint32_t id : chain)
      if (owner_[id] != kOwnerNone) throw FormatError("damaged file: a stream runs into the OLE2 tables");
    if (chain.size() < (size + sectorSize_ - 1) / sectorSize_) throw FormatError("damaged file: OLE2 stream is cut short");
    bool consecutive = true;
    // Sectors that follow one another in the file need no copy, and the result is then a view into
    // the input. A scattered chain is gathered into owned_ instead.
    for (size_t i = 1; i < chain.size() && consecutive; ++i) consecutive = chain[i] == chain[0] + i;
    size_t off = (static_cast<size_t>(chain[0]) + 1) << shift_;
    if (consecutive && off + size <= file_.size()) {
      out.view_ = file_.subspan(off, size);
      return out;
    }
    out.owned_.reserve(size);
    for (uint32_t id : chain) {
      auto s = SectorBytes(id);
      size_t take = std::min(s.size(), size - out.owned_.size());
      out.owned_.insert(out.owned_.end(), s.begin(), s.begin() + take);
      // The chain may be longer than the stream needs; the extra sectors are ignored.
      if (out.owned_.size() == size) break;
    }
    if (out.owned_.size() < size) throw FormatError("damaged file: OLE2 stream is cut short");
    // The view points into owned_, so owned_ must not be changed after this.
    out.view_ = out.owned_;
    return out;
  }

  // A mini stream: 64-byte sectors inside the root entry's stream, chained by the MiniFAT.
  const size_t miniCount = static_cast<size_t>(entries_[0].size / 64);
  auto chain = Chain(e->start, miniFat_, miniCount, "OLE2 mini stream");
  if (chain.size() * 64 < size) throw FormatError("damaged file: OLE2 mini stream is cut short");
  out.owned_.reserve(size);
  for (uint32_t mini : chain) {
    size_t pos = static_cast<size_t>(mini) * 64;  // position inside the mini stream
    // Finds the big sector that holds the mini sector. With 512-byte sectors, mini sector 10
    // starts at 640, which is rootChain_[1] at offset 128.
    auto s = SectorBytes(rootChain_[pos >> shift_]);
    size_t in = pos & (sectorSize_ - 1);
    // The last sector of the file may be cut short, so the 64 bytes have to be checked against
    // what is really there.
    if (in + 64 > s.size()) throw FormatError("damaged file: OLE2 mini stream is cut short");
    // The final mini sector is usually only partly used, so no more is taken than the stream still
    // lacks.
    size_t take = std::min<size_t>(64, size - out.owned_.size());
    out.owned_.insert(out.owned_.end(), s.begin() + in, s.begin() + in + take);
    if (out.owned_.size() == size) break;
  }
  out.view_ = out.owned_;
  return out;
}

}  // namespace xls::ole2
