#include "platform/xls/biff_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <exception>
#include <map>
#include <thread>

#include "platform/base/atomic_file.h"
#include "platform/xls/bytes.h"
#include "platform/xls/formula.h"
#include "platform/xls/ole2.h"
#include "platform/base/utf8.h"

namespace xls {
namespace biff {

using detail::CellData;
using detail::Kind;

// ---- record plumbing ----

uint8_t* RecordWriter::Begin(uint16_t id, size_t bodySize) {
  if (bodySize > kMaxRecordBody) throw std::logic_error("record body over 8,224 bytes");
  size_t at = buf_.size();
  buf_.resize(at + kRecordHeader + bodySize);
  uint8_t* p = buf_.data() + at;
  PutU16(p, id);
  PutU16(p + 2, static_cast<uint16_t>(bodySize));
  return p + kRecordHeader;
}

uint8_t* RecordWriter::At(size_t streamPos) {
  size_t at = base_ + streamPos;
  if (at >= done_) return buf_.data() + (at - done_);
  for (auto& piece : done_pieces_) {
    if (at < piece.size()) return piece.data() + at;
    at -= piece.size();
  }
  throw std::logic_error("a stream position beyond what is written");
}

void RecordWriter::Splice(base::Pieces&& parts) {
  done_ += buf_.size();
  done_pieces_.push_back(std::move(buf_));
  for (auto& part : parts) {
    done_ += part.size();
    done_pieces_.push_back(std::move(part));
  }
  buf_ = {};
}

base::Pieces RecordWriter::TakePieces() {
  base::Pieces out = std::move(done_pieces_);
  out.push_back(std::move(buf_));
  done_pieces_.clear();
  done_ = 0;
  buf_ = {};
  return out;
}

ContinuedRecord::ContinuedRecord(RecordWriter& w, uint16_t id) : w_(w), header_(w.Pos()) {
  uint8_t* p = w_.Begin(id, 0);
  (void)p;
}

void ContinuedRecord::Finish() {
  if (finished_) return;
  finished_ = true;
  PutU16(w_.At(header_) + 2, static_cast<uint16_t>(body_));
}

void ContinuedRecord::NewContinue() {
  PutU16(w_.At(header_) + 2, static_cast<uint16_t>(body_));
  header_ = w_.Pos();
  w_.Begin(kContinue, 0);
  body_ = 0;
}

void ContinuedRecord::Reserve(size_t n) {
  if (n > Room()) NewContinue();
}

void ContinuedRecord::Bytes(const uint8_t* p, size_t n) {
  auto& b = w_.buffer();
  b.insert(b.end(), p, p + n);
  body_ += n;
}

void ContinuedRecord::U16(uint16_t v) {
  uint8_t b[2];
  PutU16(b, v);
  Reserve(2);
  Bytes(b, 2);
}

void ContinuedRecord::U32(uint32_t v) {
  uint8_t b[4];
  PutU32(b, v);
  Reserve(4);
  Bytes(b, 4);
}

void ContinuedRecord::String(std::string_view utf8, size_t* pos, size_t* recordPos) {
  // Plain ASCII goes out as it is; anything else through UTF-16.
  bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
  const char16_t* u = nullptr;
  size_t n = utf8.size();
  if (!ascii) {
    scratch_ = base::Utf8ToUtf16(utf8);
    u = scratch_.data();
    n = scratch_.size();
  }
  // Latin-1 from the first unwritten character on: decides each piece.
  auto compressible = [&](size_t from) {
    if (ascii) return true;
    return std::all_of(u + from, u + n, [](char16_t c) { return c < 0x100; });
  };
  bool compressed = compressible(0);
  // Keep the header with at least its first character.
  Reserve(3 + (n ? (compressed ? 1 : 2) : 0));
  if (pos) *pos = w_.Pos();
  if (recordPos) *recordPos = header_;
  uint8_t head[3];
  PutU16(head, static_cast<uint16_t>(n));
  head[2] = compressed ? 0 : kStrHighByte;
  Bytes(head, 3);
  auto& b = w_.buffer();
  for (size_t done = 0;;) {
    const size_t width = compressed ? 1 : 2;
    size_t take = std::min(n - done, Room() / width);
    size_t at = b.size();
    b.resize(at + take * width);
    uint8_t* p = b.data() + at;
    if (ascii) {
      std::memcpy(p, utf8.data() + done, take);
    } else if (compressed) {
      for (size_t i = 0; i < take; ++i) p[i] = static_cast<uint8_t>(u[done + i]);
    } else {
      for (size_t i = 0; i < take; ++i) PutU16(p + 2 * i, u[done + i]);
    }
    body_ += take * width;
    done += take;
    if (done == n) break;
    NewContinue();
    compressed = compressible(done);
    uint8_t flag = compressed ? 0 : kStrHighByte;
    Bytes(&flag, 1);
  }
}

// ---- numbers ----

double DecodeRk(uint32_t rk) {
  double v = (rk & 2) ? static_cast<double>(static_cast<int32_t>(rk) >> 2)
                      : std::bit_cast<double>(static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32);
  return (rk & 1) ? v / 100 : v;
}

bool EncodeRk(double v, uint32_t* rk) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  auto exact = [&](uint32_t candidate) {
    if (std::bit_cast<uint64_t>(DecodeRk(candidate)) != bits) return false;
    *rk = candidate;
    return true;
  };
  // Integers of 30 bits, then doubles whose low 34 bits are zero; both again for v * 100.
  constexpr double kLimit = 536870912.0;  // 2^29
  if (v >= -kLimit && v < kLimit && v == static_cast<double>(static_cast<int32_t>(v)) &&
      exact((static_cast<uint32_t>(static_cast<int32_t>(v)) << 2) | 2))
    return true;
  if ((bits & 0x3FFFFFFFFull) == 0 && exact(static_cast<uint32_t>(bits >> 32))) return true;
  double h = v * 100;
  if (h >= -kLimit && h < kLimit && h == static_cast<double>(static_cast<int32_t>(h)) &&
      exact((static_cast<uint32_t>(static_cast<int32_t>(h)) << 2) | 3))
    return true;
  uint64_t hb = std::bit_cast<uint64_t>(h);
  return (hb & 0x3FFFFFFFFull) == 0 && exact(static_cast<uint32_t>(hb >> 32) | 1);
}

// ---- records ----

void WriteBof(RecordWriter& w, uint16_t type) {
  uint8_t* p = w.Begin(kBof, 16);
  PutU16(p, kBiff8Version);
  PutU16(p + 2, type);
  PutU16(p + 4, 0x0DBB);  // build
  PutU16(p + 6, 0x07CC);  // year
  PutU32(p + 8, 0);       // file history flags
  PutU32(p + 12, 0x0006); // lowest BIFF version that can read it: BIFF8
}

void WriteEof(RecordWriter& w) { w.Begin(kEof, 0); }

void WriteCodepage(RecordWriter& w) { PutU16(w.Begin(kCodepage, 2), kCodepageUtf16); }

void WriteWindow1(RecordWriter& w) {
  uint8_t* p = w.Begin(kWindow1, 18);
  PutU16(p + 4, 0x4000);   // width, twips
  PutU16(p + 6, 0x2000);   // height
  PutU16(p + 8, 0x0038);   // scroll bars and sheet tabs shown
  PutU16(p + 14, 1);       // one sheet selected
  PutU16(p + 16, 0x0258);  // tab bar takes 60% of the width
}

void WriteDateMode(RecordWriter& w, bool date1904) { PutU16(w.Begin(kDateMode, 2), date1904 ? 1 : 0); }

namespace {

// A short string with a one-byte count (sheet and font names).
size_t ShortStringSize(const std::u16string& s, bool compressed) { return 2 + s.size() * (compressed ? 1 : 2); }

void PutShortString(uint8_t* p, const std::u16string& s, bool compressed, bool countIs16) {
  if (countIs16) {
    PutU16(p, static_cast<uint16_t>(s.size()));
    p += 2;
  } else {
    *p++ = static_cast<uint8_t>(s.size());
  }
  *p++ = compressed ? 0 : kStrHighByte;
  for (size_t i = 0; i < s.size(); ++i) {
    if (compressed) {
      p[i] = static_cast<uint8_t>(s[i]);
    } else {
      PutU16(p + 2 * i, s[i]);
    }
  }
}

bool Latin1(const std::u16string& s) {
  return std::all_of(s.begin(), s.end(), [](char16_t c) { return c < 0x100; });
}

}  // namespace

void WriteFont(RecordWriter& w, const Font& f) {
  std::u16string name = base::Utf8ToUtf16(f.name);
  bool c = Latin1(name);
  uint8_t* p = w.Begin(kFont, 14 + ShortStringSize(name, c));
  PutU16(p, f.height);
  // Bit 0 repeats the weight for readers that look at it (xlrd does).
  PutU16(p + 2, static_cast<uint16_t>((f.italic ? 0x0002 : 0) | (f.bold ? 0x0001 : 0)));
  PutU16(p + 4, f.colour);
  PutU16(p + 6, f.bold ? 700 : 400);
  p[12] = c ? 0 : 1;  // charset: ANSI, or "default" so CJK names pick their own
  PutShortString(p + 14, name, c, false);
}

void WriteFormat(RecordWriter& w, uint16_t id, std::string_view fmt) {
  std::u16string s = base::Utf8ToUtf16(fmt);
  bool c = Latin1(s);
  uint8_t* p = w.Begin(kFormat, 2 + 1 + ShortStringSize(s, c));
  PutU16(p, id);
  PutShortString(p + 2, s, c, true);
}

namespace {

void PutXfTail(uint8_t* p) {
  // No borders, no fill; pattern colours are the system window colours.
  PutU16(p + 18, 0x20C0);
}

}  // namespace

void WriteStyleXf(RecordWriter& w) {
  uint8_t* p = w.Begin(kXf, 20);
  PutU16(p + 4, 0xFFF5);  // locked, a style XF, no parent
  p[6] = 0x20;            // bottom aligned
  p[9] = 0xF4;            // for a style XF: which attributes are left to cells
  PutXfTail(p);
}

void WriteCellXf(RecordWriter& w, uint16_t font, uint16_t format, const Style& s) {
  uint8_t* p = w.Begin(kXf, 20);
  PutU16(p, font);
  PutU16(p + 2, format);
  PutU16(p + 4, 0x0001);  // locked, parent style XF 0
  p[6] = static_cast<uint8_t>(static_cast<uint8_t>(s.hAlign) | (s.wrap ? 0x08 : 0) | (static_cast<uint8_t>(s.vAlign) << 4));
  p[9] = 0xFC;  // every attribute is this XF's own
  PutXfTail(p);
}

void WriteStyle(RecordWriter& w) {
  uint8_t* p = w.Begin(kStyle, 4);
  PutU16(p, 0x8000);  // built-in style on XF 0
  p[2] = 0;           // "Normal"
  p[3] = 0xFF;
}

void WriteSupBook(RecordWriter& w, uint16_t sheets) {
  uint8_t* p = w.Begin(kSupBook, 4);
  PutU16(p, sheets);
  PutU16(p + 2, 0x0401);  // marks the workbook itself
}

void WriteExternSheet(RecordWriter& w, uint16_t sheets) {
  // One entry per sheet in order, so that ixti == sheet index.
  ContinuedRecord r(w, kExternSheet);
  r.U16(sheets);
  for (uint16_t i = 0; i < sheets; ++i) {
    uint8_t e[6];
    PutU16(e, 0);
    PutU16(e + 2, i);
    PutU16(e + 4, i);
    r.Reserve(6);
    r.Bytes(e, 6);
  }
}

size_t WriteBoundSheet(RecordWriter& w, std::string_view name) {
  std::u16string s = base::Utf8ToUtf16(name);
  bool c = Latin1(s);
  size_t at = w.Pos() + kRecordHeader;
  uint8_t* p = w.Begin(kBoundSheet, 6 + ShortStringSize(s, c));
  PutShortString(p + 6, s, c, false);  // visible worksheet: two zero bytes before
  return at;
}

void WriteSst(RecordWriter& w, const std::vector<std::string_view>& strings, uint32_t total) {
  const size_t n = strings.size();
  const size_t perBucket = std::max<size_t>(8, (n + kExtSstMaxBuckets - 1) / kExtSstMaxBuckets);
  std::vector<std::pair<uint32_t, uint16_t>> buckets;
  {
    ContinuedRecord r(w, kSst);
    r.U32(total);
    r.U32(static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) {
      size_t pos, rec;
      r.String(strings[i], &pos, &rec);
      if (i % perBucket == 0) buckets.emplace_back(static_cast<uint32_t>(pos), static_cast<uint16_t>(pos - rec));
    }
  }
  uint8_t* p = w.Begin(kExtSst, 2 + 8 * buckets.size());
  PutU16(p, static_cast<uint16_t>(perBucket));
  for (size_t i = 0; i < buckets.size(); ++i) {
    PutU32(p + 2 + 8 * i, buckets[i].first);
    PutU16(p + 6 + 8 * i, buckets[i].second);
  }
}

void WriteDimensions(RecordWriter& w, uint32_t firstRow, uint32_t lastRowPlus1, uint16_t firstCol, uint16_t lastColPlus1) {
  uint8_t* p = w.Begin(kDimensions, 14);
  PutU32(p, firstRow);
  PutU32(p + 4, lastRowPlus1);
  PutU16(p + 8, firstCol);
  PutU16(p + 10, lastColPlus1);
}

void WriteColInfo(RecordWriter& w, uint16_t first, uint16_t last, uint16_t width) {
  uint8_t* p = w.Begin(kColInfo, 12);
  PutU16(p, first);
  PutU16(p + 2, last);
  PutU16(p + 4, width);
  PutU16(p + 6, kFirstCellXf);
}

void WriteRow(RecordWriter& w, uint16_t row, uint16_t firstCol, uint16_t lastColPlus1, uint16_t heightTwips,
              uint8_t outline, bool hidden, bool collapsed) {
  uint8_t* p = w.Begin(kRow, 16);
  PutU16(p, row);
  PutU16(p + 2, firstCol);
  PutU16(p + 4, lastColPlus1);
  PutU16(p + 6, heightTwips ? heightTwips : 0x00FF);
  // Bits 0-2 the outline level, bit 4 a folded group's summary row, bit 5
  // hidden; bit 8 is always set; bit 6 says the height was set by hand.
  PutU32(p + 12, 0x0100 | (heightTwips ? 0x0040 : 0) | (outline & 7) | (collapsed ? 0x0010 : 0) | (hidden ? 0x0020 : 0));
}

void WriteGuts(RecordWriter& w, int maxLevel) {
  uint8_t* p = w.Begin(kGuts, 8);
  PutU16(p, static_cast<uint16_t>(maxLevel ? 17 + 12 * maxLevel : 0));  // gutter width, pixels
  PutU16(p + 4, static_cast<uint16_t>(maxLevel ? maxLevel + 1 : 0));  // row levels shown
}

void WriteWsBool(RecordWriter& w, bool outlined, bool fitToPage) {
  // Page breaks shown, summary rows below and columns right; the outline's
  // symbols shown, and printing fitted to the pages SETUP asks for.
  PutU16(w.Begin(kWsBool, 2), static_cast<uint16_t>(0x00C1 | (outlined ? 0x0400 : 0) | (fitToPage ? 0x0100 : 0)));
}

void WriteSetup(RecordWriter& w, bool landscape, bool fitToWidth) {
  uint8_t* p = w.Begin(kSetup, 34);
  PutU16(p, 9);                       // A4
  PutU16(p + 2, 100);                 // scale, %
  PutU16(p + 4, 1);                   // first page number
  PutU16(p + 6, 1);                   // pages wide
  PutU16(p + 8, fitToWidth ? 0 : 1);  // pages tall: 0 is as many as it takes
  PutU16(p + 10, landscape ? 0 : 0x0002);  // orientation; paper, scale and copies are given
  PutU16(p + 12, 600);                // dpi
  PutU16(p + 14, 600);
  PutF64(p + 16, 0.5);                // header and footer margins, inches
  PutF64(p + 24, 0.5);
  PutU16(p + 32, 1);                  // copies
}

void WriteFooter(RecordWriter& w, std::string_view text) {
  ContinuedRecord r(w, kFooter);
  r.String(text);
}

void WritePrintTitles(RecordWriter& w, uint16_t sheet, uint16_t firstRow, uint16_t lastRow) {
  constexpr uint16_t kFormulaSize = 11;  // one ptgArea3d
  uint8_t* p = w.Begin(kName, 16 + kFormulaSize);
  PutU16(p, 0x0020);  // built-in
  p[3] = 1;           // the name is one code
  PutU16(p + 4, kFormulaSize);
  PutU16(p + 8, static_cast<uint16_t>(sheet + 1));  // local to the sheet, 1-based
  p[15] = kBuiltinPrintTitles;                     // after the string's flags byte (compressed)
  p[16] = 0x3B;                                    // ptgArea3d, reference class
  PutU16(p + 17, sheet);
  PutU16(p + 19, firstRow);
  PutU16(p + 21, lastRow);
  PutU16(p + 23, 0);       // whole rows: columns A..IV, absolute
  PutU16(p + 25, kMaxCols - 1);
}

namespace {
inline uint8_t* CellHeader(RecordWriter& w, uint16_t id, size_t body, uint16_t row, uint16_t col, uint16_t xf) {
  uint8_t* p = w.Begin(id, body);
  PutU16(p, row);
  PutU16(p + 2, col);
  PutU16(p + 4, xf);
  return p + 6;
}
}  // namespace

void WriteLabelSst(RecordWriter& w, uint16_t row, uint16_t col, uint16_t xf, uint32_t sst) {
  PutU32(CellHeader(w, kLabelSst, 10, row, col, xf), sst);
}

void WriteNumber(RecordWriter& w, uint16_t row, uint16_t col, uint16_t xf, double v) {
  PutF64(CellHeader(w, kNumber, 14, row, col, xf), v);
}

void WriteRk(RecordWriter& w, uint16_t row, uint16_t col, uint16_t xf, uint32_t rk) {
  PutU32(CellHeader(w, kRk, 10, row, col, xf), rk);
}

void WriteMulRk(RecordWriter& w, uint16_t row, uint16_t first, std::span<const uint16_t> xf, std::span<const uint32_t> rk) {
  const size_t n = xf.size();
  uint8_t* p = w.Begin(kMulRk, 6 + 6 * n);
  PutU16(p, row);
  PutU16(p + 2, first);
  for (size_t i = 0; i < n; ++i) {
    PutU16(p + 4 + 6 * i, xf[i]);
    PutU32(p + 6 + 6 * i, rk[i]);
  }
  PutU16(p + 4 + 6 * n, static_cast<uint16_t>(first + n - 1));
}

void WriteBlank(RecordWriter& w, uint16_t row, uint16_t col, uint16_t xf) { CellHeader(w, kBlank, 6, row, col, xf); }

void WriteMulBlank(RecordWriter& w, uint16_t row, uint16_t first, std::span<const uint16_t> xf) {
  const size_t n = xf.size();
  uint8_t* p = w.Begin(kMulBlank, 6 + 2 * n);
  PutU16(p, row);
  PutU16(p + 2, first);
  for (size_t i = 0; i < n; ++i) PutU16(p + 4 + 2 * i, xf[i]);
  PutU16(p + 4 + 2 * n, static_cast<uint16_t>(first + n - 1));
}

void WriteBoolErr(RecordWriter& w, uint16_t row, uint16_t col, uint16_t xf, uint8_t value, bool isError) {
  uint8_t* p = CellHeader(w, kBoolErr, 8, row, col, xf);
  p[0] = value;
  p[1] = isError ? 1 : 0;
}

void WriteFormula(RecordWriter& w, uint16_t row, uint16_t col, uint16_t xf, const Value& cached,
                  std::span<const uint8_t> rgce) {
  // Cell header (6), result (8), flags (2), reserved (4), token size (2), tokens.
  if (rgce.size() > kMaxRecordBody - 22) throw FormulaError("formula too long for one record");
  uint8_t* p = CellHeader(w, kFormula, 22 + rgce.size(), row, col, xf);
  uint16_t flags = 0;
  if (cached.IsNumber()) {
    PutF64(p, cached.Number());
  } else {
    // A marker in the first byte, 0xFFFF in the last two: not a number.
    if (cached.IsText()) {
      p[0] = cached.Text().empty() ? kFmlaEmpty : kFmlaString;
    } else if (cached.IsBool()) {
      p[0] = kFmlaBool, p[2] = cached.Bool() ? 1 : 0;
    } else if (cached.IsError()) {
      p[0] = kFmlaError, p[2] = static_cast<uint8_t>(cached.Error());
    } else {
      // Never computed: say 0 and have Excel calculate it when opening.
      PutF64(p, 0);
      flags = 0x0001;
    }
    if (!cached.IsEmpty()) PutU16(p + 6, 0xFFFF);
  }
  PutU16(p + 8, flags);
  PutU16(p + 14, static_cast<uint16_t>(rgce.size()));
  if (!rgce.empty()) std::memcpy(p + 16, rgce.data(), rgce.size());
}

void WriteString(RecordWriter& w, std::string_view text) {
  ContinuedRecord r(w, kString);
  r.String(text);
}

void WriteMergedCells(RecordWriter& w, std::span<const Range> ranges) {
  for (size_t at = 0; at < ranges.size(); at += kMaxMergesPerRecord) {
    size_t n = std::min(kMaxMergesPerRecord, ranges.size() - at);
    uint8_t* p = w.Begin(kMergedCells, 2 + 8 * n);
    PutU16(p, static_cast<uint16_t>(n));
    for (size_t i = 0; i < n; ++i) {
      const Range& r = ranges[at + i];
      PutU16(p + 2 + 8 * i, static_cast<uint16_t>(r.firstRow));
      PutU16(p + 4 + 8 * i, static_cast<uint16_t>(r.lastRow));
      PutU16(p + 6 + 8 * i, static_cast<uint16_t>(r.firstCol));
      PutU16(p + 8 + 8 * i, static_cast<uint16_t>(r.lastCol));
    }
  }
}

void WriteWindow2(RecordWriter& w, bool selected, bool frozen) {
  uint8_t* p = w.Begin(kWindow2, 18);
  // Grid, headers, zeros, automatic grid colour, outline symbols; the first
  // sheet is also selected and shown; frozen panes without a split bar.
  PutU16(p, static_cast<uint16_t>((selected ? 0x06B6 : 0x00B6) | (frozen ? 0x0108 : 0)));
  PutU16(p + 6, 0x0040);
}

void WritePane(RecordWriter& w, uint16_t rows) {
  uint8_t* p = w.Begin(kPane, 10);
  PutU16(p + 2, rows);  // rows above the split
  PutU16(p + 4, rows);  // the first row of the lower pane
  p[8] = 2;             // the lower pane is active
}

}  // namespace biff

// ---- the workbook ----

namespace {

using namespace biff;

struct FormatTable {
  std::vector<uint16_t> styleFormat;  // format id per style
  std::vector<std::pair<uint16_t, std::string_view>> custom;
};

FormatTable BuildFormats(const Workbook& book) {
  // Built-ins whose meaning does not change with the locale of Excel.
  std::map<std::string_view, uint16_t> builtin;
  for (uint16_t id = 0; id <= 49; ++id) {
    if (id >= 23 && id <= 36) continue;
    if (const char* f = BuiltinFormat(id)) builtin.emplace(f, id);
  }
  FormatTable t;
  std::map<std::string_view, uint16_t> custom;
  for (size_t i = 0; i < book.StyleCount(); ++i) {
    std::string_view f = book.GetStyle(static_cast<uint16_t>(i)).numFormat;
    uint16_t id;
    if (auto b = builtin.find(f); b != builtin.end()) {
      id = b->second;
    } else if (auto c = custom.find(f); c != custom.end()) {
      id = c->second;
    } else {
      id = static_cast<uint16_t>(kFirstCustomFormat + custom.size());
      custom.emplace(f, id);
      t.custom.emplace_back(id, f);
    }
    t.styleFormat.push_back(id);
  }
  return t;
}

struct FontTable {
  std::vector<uint16_t> styleFont;  // font index per style
  std::vector<const Font*> fonts;   // distinct, the default style's first
};

FontTable BuildFonts(const Workbook& book) {
  FontTable t;
  for (size_t i = 0; i < book.StyleCount(); ++i) {
    const Font& f = book.GetStyle(static_cast<uint16_t>(i)).font;
    size_t k = 0;
    while (k < t.fonts.size() && !(*t.fonts[k] == f)) ++k;
    if (k == t.fonts.size()) t.fonts.push_back(&f);
    // Record k >= 1 is written after four copies of the default font, and
    // there is no index 4.
    t.styleFont.push_back(static_cast<uint16_t>(k == 0 ? 0 : k + kSkippedFontIndex));
  }
  return t;
}

// Per sheet, the compiled formulas by formula index.
using CompiledFormulas = std::vector<std::vector<std::vector<uint8_t>>>;

std::string CellName(uint32_t row, uint32_t col) {
  std::string c;
  for (uint32_t n = col + 1; n; n = (n - 1) / 26) c.insert(c.begin(), static_cast<char>('A' + (n - 1) % 26));
  return c + std::to_string(row + 1);
}

// Rows [first, last) of a sheet, in blocks of 32 rows: their ROW records,
// then their cells, as Excel lays them out. A block's records refer to
// nothing outside it.
void WriteBlocks(RecordWriter& w, const Sheet& sheet, size_t first, size_t last, const std::vector<uint32_t>& sstIndex,
                 const std::vector<std::vector<uint8_t>>& rgces) {
  std::vector<uint16_t> xfs;
  std::vector<uint32_t> rks;
  const auto& rows = sheet.Rows();
  for (size_t block = first; block < last;) {
    size_t end = block;
    while (end < last && rows[end].row / 32 == rows[block].row / 32) ++end;
    for (size_t r = block; r < end; ++r) {
      const auto& row = rows[r];
      uint16_t first = row.cells.empty() ? 0 : row.cells.front().col;
      uint16_t last = row.cells.empty() ? 0 : static_cast<uint16_t>(row.cells.back().col + 1);
      WriteRow(w, static_cast<uint16_t>(row.row), first, last, row.height, row.outline, row.hidden, row.collapsed);
    }
    for (size_t r = block; r < end; ++r) {
      const auto row = static_cast<uint16_t>(rows[r].row);
      const auto& cells = rows[r].cells;
      for (size_t i = 0; i < cells.size();) {
        const CellData& c = cells[i];
        const uint16_t xf = static_cast<uint16_t>(kFirstCellXf + c.style);
        // Runs of adjacent RK numbers or blanks share one record.
        auto runOf = [&](auto accept) {
          size_t j = i + 1;
          while (j < cells.size() && cells[j].col == cells[j - 1].col + 1 && accept(cells[j])) ++j;
          return j;
        };
        switch (c.kind) {
          case Kind::Number: {
            const double v = std::bit_cast<double>(c.payload);
            uint32_t rk;
            if (!EncodeRk(v, &rk)) {
              WriteNumber(w, row, c.col, xf, v);
              ++i;
              break;
            }
            xfs.assign(1, xf);
            rks.assign(1, rk);
            size_t j = runOf([&](const CellData& d) {
              uint32_t k;
              if (d.kind != Kind::Number || !EncodeRk(std::bit_cast<double>(d.payload), &k)) return false;
              xfs.push_back(static_cast<uint16_t>(kFirstCellXf + d.style));
              rks.push_back(k);
              return true;
            });
            if (j - i == 1) {
              WriteRk(w, row, c.col, xf, rk);
            } else {
              WriteMulRk(w, row, c.col, xfs, rks);
            }
            i = j;
            break;
          }
          case Kind::Text:
            WriteLabelSst(w, row, c.col, xf, sstIndex[c.payload]);
            ++i;
            break;
          case Kind::Blank: {
            xfs.assign(1, xf);
            size_t j = runOf([&](const CellData& d) {
              if (d.kind != Kind::Blank) return false;
              xfs.push_back(static_cast<uint16_t>(kFirstCellXf + d.style));
              return true;
            });
            if (j - i == 1) {
              WriteBlank(w, row, c.col, xf);
            } else {
              WriteMulBlank(w, row, c.col, xfs);
            }
            i = j;
            break;
          }
          case Kind::Bool:
            WriteBoolErr(w, row, c.col, xf, static_cast<uint8_t>(c.payload), false);
            ++i;
            break;
          case Kind::Error:
            WriteBoolErr(w, row, c.col, xf, static_cast<uint8_t>(c.payload), true);
            ++i;
            break;
          case Kind::Formula: {
            const auto& f = sheet.FormulaAt(c.payload);
            try {
              WriteFormula(w, row, c.col, xf, f.cached, rgces[c.payload]);
            } catch (const FormulaError& e) {
              throw FormulaError(sheet.Name() + "!" + CellName(row, c.col) + ": " + e.what());
            }
            if (f.cached.IsText() && !f.cached.Text().empty()) WriteString(w, f.cached.Text());
            ++i;
            break;
          }
        }
      }
    }
    block = end;
  }
}

// Where the rows of a sheet are cut into parts written side by side: at
// block starts, so that each part is whole blocks. One part for a sheet
// too small to gain from threads.
std::vector<size_t> PartStarts(const std::vector<detail::RowData>& rows) {
  constexpr size_t kRowsPerPart = 4096;
  const size_t threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  const size_t parts = std::min(threads, rows.size() / kRowsPerPart);
  std::vector<size_t> starts{0};
  for (size_t k = 1; k < parts; ++k) {
    size_t at = std::max(starts.back() + 1, k * rows.size() / parts);
    while (at < rows.size() && rows[at].row / 32 == rows[at - 1].row / 32) ++at;
    if (at < rows.size()) starts.push_back(at);
  }
  starts.push_back(rows.size());
  return starts;
}

void WriteSheet(RecordWriter& w, const Workbook& book, size_t index, const std::vector<uint32_t>& sstIndex,
                const std::vector<std::vector<uint8_t>>& rgces) {
  const Sheet& sheet = book.GetSheet(index);
  WriteBof(w, kBofWorksheet);
  const PageSetup& page = sheet.Page();
  const int levels = sheet.MaxOutlineLevel();
  if (levels) WriteGuts(w, levels);
  if (levels || page.fitToWidth) WriteWsBool(w, levels > 0, page.fitToWidth);
  if (!page.footer.empty()) WriteFooter(w, page.footer);
  if (page != PageSetup{}) WriteSetup(w, page.landscape, page.fitToWidth);
  for (uint32_t c = 0; c < kMaxCols;) {
    uint16_t width = sheet.ColumnWidthUnits(c);
    uint32_t end = c;
    while (end + 1 < kMaxCols && sheet.ColumnWidthUnits(end + 1) == width) ++end;
    if (width) WriteColInfo(w, static_cast<uint16_t>(c), static_cast<uint16_t>(end), width);
    c = end + 1;
  }
  if (auto used = sheet.UsedRange()) {
    WriteDimensions(w, used->firstRow, used->lastRow + 1, static_cast<uint16_t>(used->firstCol),
                    static_cast<uint16_t>(used->lastCol + 1));
  } else {
    WriteDimensions(w, 0, 0, 0, 0);
  }

  const auto& rows = sheet.Rows();
  const std::vector<size_t> starts = PartStarts(rows);
  if (starts.size() <= 2) {
    WriteBlocks(w, sheet, 0, rows.size(), sstIndex, rgces);
  } else {
    // Large sheets: the parts are encoded on threads, then appended in order.
    const size_t n = starts.size() - 1;
    std::vector<std::vector<uint8_t>> parts(n);
    std::vector<std::exception_ptr> errors(n);
    std::vector<std::thread> threads;
    for (size_t k = 0; k < n; ++k)
      threads.emplace_back([&, k] {
        try {
          size_t cells = 0;
          for (size_t r = starts[k]; r < starts[k + 1]; ++r) cells += rows[r].cells.size();
          parts[k].reserve(20 * (starts[k + 1] - starts[k]) + 18 * cells);
          RecordWriter pw(parts[k], 0);
          WriteBlocks(pw, sheet, starts[k], starts[k + 1], sstIndex, rgces);
        } catch (...) {
          errors[k] = std::current_exception();
        }
      });
    for (auto& t : threads) t.join();
    for (const auto& e : errors)
      if (e) std::rethrow_exception(e);  // the first in the sheet, as one thread would have thrown
    w.Splice(std::move(parts));
  }
  WriteWindow2(w, index == 0, page.frozenRows > 0);
  if (page.frozenRows) WritePane(w, static_cast<uint16_t>(page.frozenRows));
  WriteMergedCells(w, sheet.Merges());
  WriteEof(w);
}

}  // namespace

base::Pieces SerializeWorkbookPieces(const Workbook& book) {
  if (book.SheetCount() == 0) throw std::invalid_argument("a workbook needs at least one sheet");
  if (book.SheetCount() > 0xFFFF) throw std::length_error("too many sheets");

  // Shared strings: only those cells use, numbered in order of first use.
  const auto& pool = book.Strings();
  std::vector<uint32_t> sstIndex(pool.size(), std::numeric_limits<uint32_t>::max());
  std::vector<std::string_view> sst;
  uint32_t textCells = 0;
  size_t estimate = 8192, stringBytes = 0;
  bool anyFormula = false;
  SheetNames names;
  for (size_t s = 0; s < book.SheetCount(); ++s) names.names.push_back(book.GetSheet(s).Name());
  CompiledFormulas rgces(book.SheetCount());
  for (size_t s = 0; s < book.SheetCount(); ++s) {
    const Sheet& sheet = book.GetSheet(s);
    if ((!sheet.Rows().empty() && sheet.Rows().back().row >= kMaxRows) || sheet.WidthColumns() > kMaxCols)
      throw std::length_error(sheet.Name() + ": more rows or columns than an .xls sheet holds");
    estimate += 256 + 16 * kMaxCols;
    for (const auto& row : sheet.Rows()) {
      estimate += 20 + 18 * row.cells.size();
      if (!row.cells.empty() && row.cells.back().col >= kMaxCols)
        throw std::length_error(sheet.Name() + ": more rows or columns than an .xls sheet holds");
      for (const CellData& c : row.cells) {
        if (c.kind == Kind::Text) {
          ++textCells;
          uint32_t& slot = sstIndex[c.payload];
          if (slot == std::numeric_limits<uint32_t>::max()) {
            slot = static_cast<uint32_t>(sst.size());
            sst.push_back(pool.At(static_cast<uint32_t>(c.payload)));
            stringBytes += 3 + 2 * sst.back().size();
          }
        } else if (c.kind == Kind::Formula) {
          anyFormula = true;
          auto& compiled = rgces[s];
          if (compiled.size() <= c.payload) compiled.resize(c.payload + 1);
          const auto& f = sheet.FormulaAt(c.payload);
          try {
            compiled[c.payload] = CompileFormula(f.text, names);
          } catch (const FormulaError& e) {
            throw FormulaError(sheet.Name() + "!" + CellName(row.row, c.col) + ": " + e.what());
          }
          estimate += compiled[c.payload].size() + 16;
          if (f.cached.IsText()) estimate += 16 + 2 * f.cached.Text().size();
        }
      }
    }
  }
  estimate += stringBytes + stringBytes / kMaxRecordBody * 8 + 64 * book.StyleCount();

  std::vector<uint8_t> out;
  out.reserve(ole2::kHeaderSize + estimate + 4 * ole2::kSectorSize + estimate / 64);
  out.resize(ole2::kHeaderSize);
  RecordWriter w(out, ole2::kHeaderSize);

  WriteBof(w, kBofGlobals);
  WriteCodepage(w);
  WriteWindow1(w);
  WriteDateMode(w, book.date1904);
  FontTable fonts = BuildFonts(book);
  for (int i = 0; i < 4; ++i) WriteFont(w, *fonts.fonts[0]);
  for (size_t i = 1; i < fonts.fonts.size(); ++i) WriteFont(w, *fonts.fonts[i]);
  FormatTable formats = BuildFormats(book);
  for (const auto& [id, f] : formats.custom) WriteFormat(w, id, f);
  for (int i = 0; i < kFirstCellXf; ++i) WriteStyleXf(w);
  for (size_t i = 0; i < book.StyleCount(); ++i)
    WriteCellXf(w, fonts.styleFont[i], formats.styleFormat[i], book.GetStyle(static_cast<uint16_t>(i)));
  WriteStyle(w);
  std::vector<size_t> offsets;
  for (size_t s = 0; s < book.SheetCount(); ++s) offsets.push_back(WriteBoundSheet(w, book.GetSheet(s).Name()));
  // After the sheets, as Excel orders them: readers resolve the entries
  // against the sheets they have seen.
  // Print titles are formulas over their sheet too.
  bool anyTitles = false;
  for (size_t s = 0; s < book.SheetCount(); ++s) anyTitles = anyTitles || book.GetSheet(s).Page().titleRows;
  if (anyFormula || anyTitles) {
    WriteSupBook(w, static_cast<uint16_t>(book.SheetCount()));
    WriteExternSheet(w, static_cast<uint16_t>(book.SheetCount()));
  }
  for (size_t s = 0; s < book.SheetCount(); ++s)
    if (const auto& rows = book.GetSheet(s).Page().titleRows)
      WritePrintTitles(w, static_cast<uint16_t>(s), static_cast<uint16_t>(rows->first), static_cast<uint16_t>(rows->second));
  WriteSst(w, sst, textCells);
  WriteEof(w);

  for (size_t s = 0; s < book.SheetCount(); ++s) {
    if (w.Pos() > 0xFFFFFFFFu) throw std::length_error("workbook too large");
    PutU32(w.At(offsets[s]), static_cast<uint32_t>(w.Pos()));
    WriteSheet(w, book, s, sstIndex, rgces[s]);
  }
  base::Pieces pieces = w.TakePieces();
  ole2::FinishCompoundFile(pieces, "Workbook");
  return pieces;
}

std::vector<uint8_t> SerializeWorkbook(const Workbook& book) {
  base::Pieces pieces = SerializeWorkbookPieces(book);
  if (pieces.size() == 1) return std::move(pieces[0]);
  size_t size = 0;
  for (const auto& p : pieces) size += p.size();
  std::vector<uint8_t> out;
  out.reserve(size);
  for (const auto& p : pieces) out.insert(out.end(), p.begin(), p.end());
  return out;
}

void SaveWorkbook(const Workbook& book, const std::string& path, const base::WrittenCheck& check) {
  base::WriteFileAtomically(path, SerializeWorkbookPieces(book), check);
}

}  // namespace xls
