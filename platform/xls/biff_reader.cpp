#include <sys/stat.h>
#include "platform/xls/biff_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <unordered_map>

#include "platform/base/utf8.h"
#include "platform/xls/biff_format.h"
#include "platform/xls/bytes.h"
#include "platform/xls/formula.h"
#include "platform/xls/ole2.h"

namespace xls {
namespace {

using namespace biff;
using detail::CellData;
using detail::Kind;

[[noreturn]] void Damaged(const std::string& what) { throw FormatError("damaged file: " + what); }

struct Record {
  uint16_t id;
  std::span<const uint8_t> body;
};

constexpr uint16_t kDbCell = 0x00D7, kIndex = 0x020B, kTable = 0x0236, kEntExU2 = 0x01C2;

// A sheet's cells are one run of records: row blocks of ROW records, cell
// records and DBCELLs, a formula's SHRFMLA, ARRAY, TABLE and STRING, and
// CONTINUEs. Excel, LibreOffice, Gnumeric and xlwt all write them as one
// run, between DIMENSIONS and the view records.
enum class CellTablePart { kCell, kBetweenCells, kOther };
CellTablePart PartOfCellTable(uint16_t id) {
  switch (id) {
    case kRow:
    case kNumber:
    case kRk:
    case kMulRk:
    case kLabelSst:
    case kLabel:
    case kRString:
    case kBlank:
    case kMulBlank:
    case kBoolErr:
    case kFormula:
      return CellTablePart::kCell;
    case kDbCell:
    case kShrFmla:
    case kArray:
    case kTable:
    case kString:
    case kContinue:
    case kEntExU2:
      return CellTablePart::kBetweenCells;
    default:
      return CellTablePart::kOther;
  }
}

constexpr uint16_t kLastRecordId = 0x10FF;

// Walks the records of the workbook stream.
class RecordStream {
 public:
  explicit RecordStream(std::span<const uint8_t> s) : s_(s) {}
  bool AtEnd() const { return pos_ + kRecordHeader > s_.size(); }
  size_t Pos() const { return pos_; }
  void Seek(size_t p) { pos_ = p; }
  Record Next() {
    if (AtEnd()) Damaged("the workbook stream ends inside a record");
    if (s_[pos_] == 0 && InZeroedBlock(pos_)) Damaged("a zeroed block inside the workbook stream");
    uint16_t id = GetU16(&s_[pos_]);
    uint16_t len = GetU16(&s_[pos_ + 2]);
    // Record ids end with the chart records near 0x1070; anything above is
    // bytes read out of step, not a record.
    if (id > kLastRecordId) Damaged("no record at byte " + std::to_string(pos_) + " of the workbook stream");
    if (len > s_.size() - pos_ - kRecordHeader) Damaged("a record runs past the end of the workbook stream");
    Record r{id, s_.subspan(pos_ + kRecordHeader, len)};
    pos_ += kRecordHeader + len;
    return r;
  }
  uint16_t PeekId() const { return AtEnd() ? 0xFFFF : GetU16(&s_[pos_]); }

 private:
  // A record header inside an aligned run of zeros (a lost sector: 64
  // bytes is the smallest, a mini sector) means the records there are
  // gone. No BIFF8 record has id 0; a stray empty one (four zero bytes,
  // which some writers leave) sits between real records, never amid zeros.
  bool InZeroedBlock(size_t p) const {
    constexpr size_t kBlock = 64;
    const size_t start = p & ~(kBlock - 1);
    if (start + kBlock > s_.size()) return false;
    return std::all_of(s_.begin() + start, s_.begin() + start + kBlock, [](uint8_t b) { return b == 0; });
  }

  std::span<const uint8_t> s_;
  size_t pos_ = 0;
};

// A record with its CONTINUE records. Numbers may cross a boundary as they
// are; characters restart with a flag byte in each continuation.
class Continued {
 public:
  Continued(const Record& first, RecordStream& rs) {
    segs_.push_back(first.body);
    while (rs.PeekId() == kContinue) segs_.push_back(rs.Next().body);
  }
  explicit Continued(std::span<const uint8_t> only) { segs_.push_back(only); }

  bool AtEnd() {
    Settle();
    return seg_ == segs_.size();
  }
  size_t Remaining() const {
    size_t n = 0;
    for (size_t i = seg_; i < segs_.size(); ++i) n += segs_[i].size() - (i == seg_ ? pos_ : 0);
    return n;
  }
  uint8_t U8() {
    Settle();
    if (seg_ == segs_.size()) Damaged("a string or table runs past its record");
    return segs_[seg_][pos_++];
  }
  uint16_t U16() {
    uint16_t lo = U8();
    return static_cast<uint16_t>(lo | (U8() << 8));
  }
  uint32_t U32() {
    uint32_t lo = U16();
    return lo | (static_cast<uint32_t>(U16()) << 16);
  }
  void Skip(size_t n) {
    while (n) {
      Settle();
      if (seg_ == segs_.size()) Damaged("a string or table runs past its record");
      size_t k = std::min(n, segs_[seg_].size() - pos_);
      pos_ += k, n -= k;
    }
  }
  // An XLUnicodeRichExtendedString (or plain XLUnicodeString) with a 16- or 8-bit count.
  void String(std::string& out, bool count16) {
    size_t cch = count16 ? U16() : U8();
    uint8_t flags = U8();
    size_t runs = (flags & kStrRichSt) ? U16() : 0;
    size_t ext = (flags & kStrExtSt) ? U32() : 0;
    Chars(out, cch, flags & kStrHighByte);
    Skip(4 * runs);
    Skip(ext);
  }

 private:
  // Moves past exhausted segments (without reading a flag byte).
  void Settle() {
    while (seg_ < segs_.size() && pos_ == segs_[seg_].size()) ++seg_, pos_ = 0;
  }
  // The characters follow the header in the current segment; where a
  // segment ends, the next one starts with this piece's flag byte.
  void Chars(std::string& out, size_t cch, bool high) {
    out.clear();
    units_.clear();
    while (cch) {
      if (pos_ == segs_[seg_].size()) {
        ++seg_, pos_ = 0;
        if (seg_ >= segs_.size() || segs_[seg_].empty()) Damaged("a string runs past its record");
        high = segs_[seg_][pos_++] & kStrHighByte;
      }
      const auto& s = segs_[seg_];
      const size_t width = high ? 2 : 1;
      const size_t take = std::min(cch, (s.size() - pos_) / width);
      if (take == 0) Damaged("a string splits a character between records");
      const uint8_t* p = s.data() + pos_;
      // Surrogate pairs may straddle pieces: collect UTF-16 units first.
      if (high) {
        for (size_t i = 0; i < take; ++i) units_.push_back(static_cast<char16_t>(GetU16(p + 2 * i)));
      } else {
        for (size_t i = 0; i < take; ++i) units_.push_back(p[i]);
      }
      pos_ += take * width;
      cch -= take;
    }
    base::AppendUtf16AsUtf8(out, units_.data(), units_.size());
  }

  std::vector<std::span<const uint8_t>> segs_;
  size_t seg_ = 0, pos_ = 0;
  std::u16string units_;
};

struct RawXf {
  uint16_t font, format;
  uint8_t align;
};

struct RawFont {
  Font font;
};

struct SheetEntry {
  uint32_t offset;
  std::string name;
  bool worksheet;
  int modelIndex = -1;
};

std::string StyleKey(const Style& s) {
  std::string k = s.numFormat;
  k.push_back('\0');
  k += s.font.name;
  k.push_back('\0');
  for (uint16_t v : {uint16_t(s.font.height), uint16_t(s.font.colour), uint16_t(s.font.bold), uint16_t(s.font.italic),
                     uint16_t(s.hAlign), uint16_t(s.vAlign), uint16_t(s.wrap)}) {
    k.push_back(static_cast<char>(v & 0xFF));
    k.push_back(static_cast<char>(v >> 8));
  }
  return k;
}

const char* BuiltinNameText(uint8_t code) {
  static const char* const kNames[] = {"Consolidate_Area", "Auto_Open", "Auto_Close", "Extract", "Database",
                                       "Criteria", "Print_Area", "Print_Titles", "Recorder", "Data_Form",
                                       "Auto_Activate", "Auto_Deactivate", "Sheet_Title", "_FilterDatabase"};
  return code < std::size(kNames) ? kNames[code] : "Unknown_Name";
}

// A reader's handlers by record id: the table lists them, as the writer has
// one function per record; records without a handler are passed over.
template <class Reader>
struct RecordHandler {
  uint16_t id;
  void (Reader::*read)(const Record&);
};

template <class Reader>
class Dispatch {
 public:
  template <size_t N>
  explicit Dispatch(const RecordHandler<Reader> (&table)[N]) {
    static_assert(N < 256);
    for (size_t i = 0; i < N; ++i) {
      handlers_[i + 1] = table[i].read;
      index_[table[i].id] = static_cast<uint8_t>(i + 1);
    }
  }
  // The record stream refuses ids past kLastRecordId.
  void (Reader::*Find(uint16_t id) const)(const Record&) { return handlers_[index_[id]]; }

 private:
  std::array<uint8_t, kLastRecordId + 1> index_{};
  std::array<void (Reader::*)(const Record&), 256> handlers_{};
};

class BookReader {
 public:
  // With `columns`, only their cells go to `visit` (a scan); without, every
  // cell goes into the book.
  BookReader(std::span<const uint8_t> stream, const std::bitset<kMaxCols>* columns, const CellVisitor* visit = nullptr)
      : stream_(stream), rs_(stream), columns_(columns), visit_(visit) {}

  Workbook Read();

 private:
  class SheetReader;

  // ---- the workbook globals ----

  void ReadGlobals() {
    Record bof = rs_.Next();
    CheckBof(bof, kBofGlobals);
    static const RecordHandler<BookReader> kGlobals[] = {
        {kEof, &BookReader::ReadGlobalsEof},         {kFilePass, &BookReader::ReadFilePass},
        {kDateMode, &BookReader::ReadDateMode},      {kCodepage, &BookReader::ReadCodepage},
        {kFont, &BookReader::ReadFont},              {kFormat, &BookReader::ReadFormat},
        {kXf, &BookReader::ReadXf},                  {kBoundSheet, &BookReader::ReadBoundSheet},
        {kSst, &BookReader::ReadSst},                {kSupBook, &BookReader::ReadSupBook},
        {kExternSheet, &BookReader::ReadExternSheet}, {kName, &BookReader::ReadName},
    };
    static const Dispatch<BookReader> kDispatch(kGlobals);
    while (!globalsEnd_) {
      if (rs_.AtEnd()) Damaged("workbook globals without an EOF record");
      Record r = rs_.Next();
      if (auto read = kDispatch.Find(r.id)) (this->*read)(r);
    }
  }

  void ReadGlobalsEof(const Record&) {
    globalsEnd_ = rs_.Pos();
    BuildStyles();
  }

  void ReadFilePass(const Record&) {
    throw FormatError("unsupported file: the workbook is encrypted (password protected)");
  }

  void ReadDateMode(const Record& r) {
    uint16_t mode = ByteReader(r.body).U16();
    if (mode > 1) Damaged("DATEMODE is neither 0 (1900) nor 1 (1904)");
    book_.date1904 = mode == 1;
  }

  void ReadCodepage(const Record& r) {
    // Its length is fixed; another one means the records that follow are
    // read out of step.
    if (r.body.size() != 2) Damaged("CODEPAGE is not 2 bytes long");
  }

  void ReadFont(const Record& r) {
    ByteReader b(r.body);
    Font f;
    f.height = b.U16();
    uint16_t flags = b.U16();
    f.italic = flags & 0x0002;
    f.colour = b.U16();
    uint16_t weight = b.U16();
    f.bold = weight >= 700 || (flags & 0x0001);
    b.Skip(6);
    std::string name;
    Continued(r.body.subspan(b.pos())).String(name, false);
    f.name = std::move(name);
    fonts_.push_back(std::move(f));
  }

  void ReadFormat(const Record& r) {
    ByteReader b(r.body);
    uint16_t id = b.U16();
    std::string s;
    Continued(r.body.subspan(b.pos())).String(s, true);
    formats_[id] = std::move(s);
  }

  void ReadXf(const Record& r) {
    ByteReader b(r.body);
    RawXf x;
    x.font = b.U16();
    x.format = b.U16();
    b.Skip(2);
    x.align = b.U8();
    xfs_.push_back(x);
  }

  void ReadBoundSheet(const Record& r) {
    ByteReader b(r.body);
    SheetEntry e;
    e.offset = b.U32();
    b.U8();  // visibility
    e.worksheet = b.U8() == 0;
    Continued(r.body.subspan(b.pos())).String(e.name, false);
    if (e.offset >= stream_.size()) Damaged("a sheet starts beyond the workbook stream");
    sheets_.push_back(std::move(e));
  }

  void ReadSst(const Record& r) {
    Continued c(r, rs_);
    c.U32();  // total references
    uint32_t unique = c.U32();
    auto& pool = SheetBuilder::Strings(book_);
    // Each string takes at least 3 bytes: never trust the count further.
    if (unique > c.Remaining() / 3 + 1) Damaged("SST claims more strings than it holds");
    std::string s;
    for (uint32_t i = 0; i < unique; ++i) {
      if (c.AtEnd()) Damaged("SST ends before its last string");
      c.String(s, true);
      pool.Append(s);
    }
    // Its strings fill it exactly; bytes left over were read out of step.
    if (!c.AtEnd()) Damaged("SST holds more than its strings");
    sstCount_ = unique;
  }

  void ReadSupBook(const Record& r) {
    if (r.body.size() == 4 && GetU16(r.body.data() + 2) == 0x0401) internalSupBook_ = supBooks_;
    ++supBooks_;
  }

  void ReadExternSheet(const Record& r) {
    Continued c(r, rs_);
    size_t n = c.U16();
    if (n * 6 > c.Remaining()) Damaged("EXTERNSHEET is shorter than its count");
    for (size_t i = 0; i < n; ++i) {
      int book = c.U16();
      int first = c.U16();
      c.U16();
      ixti_.push_back(book == internalSupBook_ && first < 0xFFFE ? first : -1);
    }
  }

  // Defined names, for formulas that use them.
  void ReadName(const Record& r) {
    if (r.body.size() < 15) {
      definedNames_.emplace_back("#NAME?");
      return;
    }
    ByteReader b(r.body);
    uint16_t flags = b.U16();
    b.U8();
    size_t cch = b.U8();
    b.Skip(10);
    std::string name;
    if (flags & 0x0020) {
      b.U8();  // string flags
      name = BuiltinNameText(b.U8());
    } else {
      std::vector<uint8_t> withCount;
      withCount.push_back(static_cast<uint8_t>(cch));
      withCount.insert(withCount.end(), r.body.begin() + 14, r.body.end());
      Continued(std::span<const uint8_t>(withCount)).String(name, false);
    }
    definedNames_.push_back(std::move(name));
  }

  void CheckBof(const Record& bof, uint16_t wantType) {
    if (bof.id == kBofBiff2 || bof.id == kBofBiff3 || bof.id == kBofBiff4)
      throw FormatError("unsupported file: Excel 4.0 or older (BIFF2-4); only Excel 97-2003 (BIFF8) .xls files are read");
    if (bof.id != kBof || bof.body.size() < 4) Damaged("the workbook stream does not start with BOF");
    uint16_t version = GetU16(bof.body.data());
    if (version == kBiff5Version || (version != kBiff8Version && bof.body.size() < 16))
      throw FormatError("unsupported file: Excel 5.0/95 workbook (BIFF5); only Excel 97-2003 (BIFF8) .xls files are read");
    if (version != kBiff8Version) Damaged("unknown BIFF version in BOF");
    if (GetU16(bof.body.data() + 2) != wantType && wantType == kBofGlobals) Damaged("the first substream is not the workbook globals");
  }

  void BuildStyles() {
    std::unordered_map<std::string, uint16_t> seen;
    xfStyle_.assign(xfs_.size(), 0);
    auto convert = [&](const RawXf& x) {
      Style s;
      if (auto f = formats_.find(x.format); f != formats_.end()) {
        s.numFormat = f->second;
      } else if (const char* b = BuiltinFormat(x.format)) {
        s.numFormat = b;
      }
      size_t fi = x.font < kSkippedFontIndex ? x.font : x.font - 1u;
      if (fi < fonts_.size()) s.font = fonts_[fi];
      s.hAlign = static_cast<HAlign>(x.align & 0x07);
      s.wrap = x.align & 0x08;
      s.vAlign = static_cast<VAlign>(std::min((x.align >> 4) & 0x07, 4));
      return s;
    };
    // The default cell XF becomes style 0.
    if (xfs_.size() > kFirstCellXf) {
      Style d = convert(xfs_[kFirstCellXf]);
      SheetBuilder::SetDefaultStyleRaw(book_, d);
      seen.emplace(StyleKey(d), 0);
    } else {
      seen.emplace(StyleKey(book_.GetStyle(0)), 0);
    }
    for (size_t i = 0; i < xfs_.size(); ++i) {
      Style s = convert(xfs_[i]);
      auto [it, added] = seen.emplace(StyleKey(s), 0);
      if (added) it->second = SheetBuilder::AppendStyle(book_, s);
      xfStyle_[i] = it->second;
    }
  }

  uint16_t StyleOf(uint16_t xf) const { return xf < xfStyle_.size() ? xfStyle_[xf] : 0; }

  // Formula text, or empty when only the cached value can be kept (shared
  // and array formulas, tokens the engine does not know).
  std::string Decompile(std::span<const uint8_t> rgce, uint16_t row, uint16_t col) {
    if (rgce.empty() || rgce[0] == 0x01 || rgce[0] == 0x02) return {};
    try {
      DecompileOptions o;
      o.baseRow = row;
      o.baseCol = col;
      o.names = &definedNames_;
      return DecompileFormula(rgce, names_, ixti_, o);
    } catch (const FormulaError&) {
      return {};
    }
  }

  std::span<const uint8_t> stream_;
  RecordStream rs_;
  Workbook book_;
  std::vector<SheetEntry> sheets_;
  std::vector<RawXf> xfs_;
  std::vector<Font> fonts_;
  std::unordered_map<uint16_t, std::string> formats_;
  int supBooks_ = 0, internalSupBook_ = -1;
  std::vector<uint16_t> xfStyle_;
  std::vector<int> ixti_;
  std::vector<std::string> definedNames_;
  SheetNames names_;
  const std::bitset<kMaxCols>* columns_;  // the columns kept; all when null
  const CellVisitor* visit_;              // cells go here instead of into the book
  uint32_t sstCount_ = 0;
  size_t globalsEnd_ = 0;  // the stream position after the globals' EOF, 0 until then
};

// One worksheet substream, record by record.
class BookReader::SheetReader {
 public:
  SheetReader(BookReader& book, const SheetEntry& e, Sheet& sheet)
      : book_(book), rs_(book.rs_), e_(e), sheet_(sheet), sheetIndex_(static_cast<size_t>(e.modelIndex)),
        pool_(SheetBuilder::Strings(book.book_)) {}

  // Returns the stream position after the sheet's EOF.
  size_t Read() {
    rs_.Seek(e_.offset);
    Record bof = rs_.Next();
    if (bof.id != kBof) SheetDamaged(" does not start with BOF");
    book_.CheckBof(bof, kBofWorksheet);
    static const RecordHandler<SheetReader> kSheet[] = {
        {kEof, &SheetReader::ReadEof},
        {kBof, &SheetReader::ReadEmbeddedBof},
        {kNumber, &SheetReader::ReadNumber},
        {kRk, &SheetReader::ReadRk},
        {kMulRk, &SheetReader::ReadMulRk},
        {kLabelSst, &SheetReader::ReadLabelSst},
        {kLabel, &SheetReader::ReadLabel},
        {kRString, &SheetReader::ReadLabel},
        {kBlank, &SheetReader::ReadBlank},
        {kMulBlank, &SheetReader::ReadMulBlank},
        {kBoolErr, &SheetReader::ReadBoolErr},
        {kFormula, &SheetReader::ReadFormula},
        {kString, &SheetReader::ReadString},
        {kIndex, &SheetReader::ReadIndex},
        {kDbCell, &SheetReader::ReadDbCell},
        {kDimensions, &SheetReader::ReadDimensions},
        {kRow, &SheetReader::ReadRow},
        {kColInfo, &SheetReader::ReadColInfo},
        {kMergedCells, &SheetReader::ReadMergedCells},
    };
    static const Dispatch<SheetReader> kDispatch(kSheet);
    while (!done_) {
      if (rs_.AtEnd()) SheetDamaged(" has no EOF record");
      const size_t at = rs_.Pos();
      Record r = rs_.Next();
      if (depth_ > 0) {
        if (r.id == kBof) ++depth_;
        if (r.id == kEof) --depth_;
        continue;
      }
      InCellTable(r.id, at);
      if (auto read = kDispatch.Find(r.id)) (this->*read)(r);
      // SHRFMLA, ARRAY and TABLE sit between a FORMULA and its STRING; any
      // other record ends the wait.
      if (waiting_ && r.id != kFormula && r.id != kShrFmla && r.id != kArray && r.id != kTable && r.id != kString)
        EndWait();
    }
    return rs_.Pos();
  }

 private:
  [[noreturn]] void SheetDamaged(const std::string& what) const { Damaged("sheet '" + e_.name + "'" + what); }

  // The first record of another kind after the cells ends their run: a
  // cell after it means that record was read out of step from the bytes of
  // cells and swallowed those that followed (which no INDEX or row block
  // shows where all ROW records come first).
  void InCellTable(uint16_t id, size_t at) {
    switch (PartOfCellTable(id)) {
      case CellTablePart::kCell:
        if (cellsEndedAt_)
          SheetDamaged(" has cells after the record at byte " + std::to_string(cellsEndedAt_) +
                       " of the workbook stream ended them");
        inCells_ = true;
        break;
      case CellTablePart::kBetweenCells:
        break;
      case CellTablePart::kOther:
        if (inCells_ && !cellsEndedAt_) cellsEndedAt_ = at;
        break;
    }
  }

  // Cells come row by row, left to right: one out of place is a block of
  // records repeated, or garbage that happens to parse as a cell. (Their
  // DIMENSIONS cannot tell: some writers get it wrong.) Where a sheet has
  // ROW records, each block of rows starts with them: a cell of a row its
  // block did not announce means records in between were skipped (a
  // damaged length that lands back in step).
  //
  // One layout is let off the row order: each row's cells right after its
  // own ROW record, as xlwt writes them, in the order the program made the
  // rows. There a row may come above the one before, but only once: a row
  // met again is records repeated.
  void InPlace(uint32_t row, uint32_t col) {
    auto fail = [&](const char* why) {
      SheetDamaged(" cell " + formula_detail::CellName(static_cast<int>(row), static_cast<int>(col), false, false) + why);
    };
    if (col >= kMaxCols) fail(" lies beyond column 256");
    if (!rowRecords_ || row != announced_.back()) rowByRow_ = false;
    const int64_t at = int64_t{row} * kMaxCols + col;
    const bool newRow = last_ < 0 || row != static_cast<uint32_t>(last_ / kMaxCols);
    if (at <= last_ && !(rowByRow_ && newRow)) fail(" comes after a cell below or right of it");
    if (newRow && rowHadCells_[row]) fail(" is in a row met before");
    if (rowRecords_ && !std::binary_search(announced_.begin(), announced_.end(), row))
      fail(" is in a row its block has no ROW record for");
    last_ = at;
    rowHadCells_[row] = true;
    cellsSinceRow_ = true;
  }

  // `fresh`: a cell record just read; else a formula's cell seen before.
  void Put(uint32_t row, uint32_t col, uint16_t xf, Kind kind, uint64_t payload, bool fresh = true) {
    if (fresh) InPlace(row, col);
    if (book_.columns_ && !(*book_.columns_)[col]) return;
    CellData c{payload, static_cast<uint16_t>(col), book_.StyleOf(xf), kind};
    if (book_.visit_) {
      (*book_.visit_)(sheetIndex_, row, col, sheet_.ToCell(c));
      return;
    }
    if (!SheetBuilder::TryAppend(sheet_, row, c)) late_.emplace_back(row, c);
  }

  void PutNumber(uint32_t row, uint32_t col, uint16_t xf, double v) {
    Put(row, col, xf, Kind::Number, std::bit_cast<uint64_t>(v));
  }

  // A formula's cached value where its text is not kept.
  void PutCached(uint32_t row, uint32_t col, uint16_t xf, const Value& v) {
    if (v.IsNumber()) {
      Put(row, col, xf, Kind::Number, std::bit_cast<uint64_t>(v.Number()), false);
    } else if (v.IsText()) {
      Put(row, col, xf, Kind::Text, pool_.Append(v.Text()), false);
    } else if (v.IsBool()) {
      Put(row, col, xf, Kind::Bool, v.Bool(), false);
    } else if (v.IsError()) {
      Put(row, col, xf, Kind::Error, static_cast<uint8_t>(v.Error()), false);
    }
  }

  // No STRING came: a visitor sees the formula with the empty text it has.
  void EndWait() {
    if (book_.visit_ && pending_.formula >= 0)
      Put(pending_.row, pending_.col, pending_.xf, Kind::Formula, static_cast<uint64_t>(pending_.formula), false);
    waiting_ = false;
  }

  void DamagedBlocks() const { SheetDamaged(" disagrees with its INDEX of row blocks"); }

  void ReadEof(const Record&) {
    done_ = true;
    if (dbCellsMet_ != dbCells_.size()) DamagedBlocks();
    if (waiting_) EndWait();
    if (book_.visit_) return;
    SheetBuilder::Finish(sheet_, late_, heights_);
    for (const auto& [row, options] : outlines_) {
      sheet_.SetRowOutlineLevel(row, static_cast<int>(options & 7));
      sheet_.SetRowHidden(row, options & 0x20);
      sheet_.SetRowCollapsed(row, options & 0x10);
    }
  }

  // A chart embedded in the sheet: its substream is passed over.
  void ReadEmbeddedBof(const Record&) { ++depth_; }

  void ReadNumber(const Record& r) {
    ByteReader b(r.body);
    uint16_t row = b.U16(), col = b.U16(), xf = b.U16();
    PutNumber(row, col, xf, b.F64());
  }

  void ReadRk(const Record& r) {
    ByteReader b(r.body);
    uint16_t row = b.U16(), col = b.U16(), xf = b.U16();
    PutNumber(row, col, xf, DecodeRk(b.U32()));
  }

  void ReadMulRk(const Record& r) {
    ByteReader b(r.body);
    uint16_t row = b.U16(), col = b.U16();
    // Row, first column, n (xf, rk) pairs, last column.
    size_t n = MultipleCount(r.body, 6, "MULRK");
    for (size_t i = 0; i < n; ++i) {
      uint16_t xf = b.U16();
      PutNumber(row, col + static_cast<uint32_t>(i), xf, DecodeRk(b.U32()));
    }
  }

  void ReadLabelSst(const Record& r) {
    ByteReader b(r.body);
    uint16_t row = b.U16(), col = b.U16(), xf = b.U16();
    uint32_t isst = b.U32();
    if (isst >= book_.sstCount_) Damaged("a cell refers to a shared string that does not exist");
    Put(row, col, xf, Kind::Text, isst);
  }

  // LABEL and RSTRING: a text in the cell record itself.
  void ReadLabel(const Record& r) {
    ByteReader b(r.body);
    uint16_t row = b.U16(), col = b.U16(), xf = b.U16();
    Continued c = r.id == kLabel ? Continued(Record{r.id, r.body.subspan(6)}, rs_) : Continued(r.body.subspan(6));
    c.String(text_, true);
    Put(row, col, xf, Kind::Text, pool_.Append(text_));
  }

  void ReadBlank(const Record& r) {
    ByteReader b(r.body);
    uint16_t row = b.U16(), col = b.U16(), xf = b.U16();
    Put(row, col, xf, Kind::Blank, 0);
  }

  void ReadMulBlank(const Record& r) {
    ByteReader b(r.body);
    uint16_t row = b.U16(), col = b.U16();
    size_t n = MultipleCount(r.body, 2, "MULBLANK");
    for (size_t i = 0; i < n; ++i) Put(row, col + static_cast<uint32_t>(i), b.U16(), Kind::Blank, 0);
  }

  void ReadBoolErr(const Record& r) {
    ByteReader b(r.body);
    uint16_t row = b.U16(), col = b.U16(), xf = b.U16();
    uint8_t v = b.U8();
    bool error = b.U8() != 0;
    Put(row, col, xf, error ? Kind::Error : Kind::Bool, error ? v : (v != 0));
  }

  void ReadFormula(const Record& r) {
    ByteReader b(r.body);
    uint16_t row = b.U16(), col = b.U16(), xf = b.U16();
    if (waiting_) EndWait();  // the formula before had no STRING
    InPlace(row, col);
    if (book_.columns_ && col < kMaxCols && !(*book_.columns_)[col]) return;  // its STRING, if one follows, is left out too
    const uint8_t* v = b.Take(8);
    b.Skip(2 + 4);
    uint16_t cce = b.U16();
    std::span<const uint8_t> rgce(b.Take(cce), cce);
    Value cached;
    bool textFollows = false;
    if (GetU16(v + 6) != 0xFFFF) {
      cached = GetF64(v);
    } else if (v[0] == kFmlaString) {
      textFollows = true;
      cached = std::string();
    } else if (v[0] == kFmlaBool) {
      cached = v[2] != 0;
    } else if (v[0] == kFmlaError) {
      cached = static_cast<ErrorCode>(v[2]);
    } else if (v[0] == kFmlaEmpty) {
      cached = std::string();
    } else {
      cached = GetF64(v);
    }
    std::string formulaText = book_.Decompile(rgce, row, col);
    int64_t index = -1;
    if (!formulaText.empty()) {
      index = static_cast<int64_t>(SheetBuilder::AddFormula(sheet_, {std::move(formulaText), cached}));
      // A visitor sees the formula once its text has come.
      if (!(book_.visit_ && textFollows)) Put(row, col, xf, Kind::Formula, static_cast<uint64_t>(index), false);
    } else {
      PutCached(row, col, xf, cached);
    }
    if (textFollows) pending_ = Pending{row, col, xf, index}, waiting_ = true;
  }

  // A formula's text result.
  void ReadString(const Record& r) {
    if (!waiting_) return;
    Continued c(r, rs_);
    c.String(text_, true);
    if (pending_.formula >= 0) {
      SheetBuilder::FormulaSlot(sheet_, static_cast<uint64_t>(pending_.formula)).cached = text_;
      if (book_.visit_)
        Put(pending_.row, pending_.col, pending_.xf, Kind::Formula, static_cast<uint64_t>(pending_.formula), false);
    } else {
      Put(pending_.row, pending_.col, pending_.xf, Kind::Text, pool_.Append(text_), false);
    }
    waiting_ = false;
  }

  // First row, last row + 1, DEFCOLWIDTH's position, then where each block's
  // DBCELL lies: the walk must meet them all, there and in turn, or it lost
  // its step.
  void ReadIndex(const Record& r) {
    if (r.body.size() < 16 || (r.body.size() - 16) % 4) SheetDamaged(" has an INDEX of broken length");
    for (size_t p = 16; p < r.body.size(); p += 4) dbCells_.push_back(GetU32(r.body.data() + p));
  }

  void ReadDbCell(const Record& r) {
    if (!dbCells_.empty() &&
        (dbCellsMet_ == dbCells_.size() || dbCells_[dbCellsMet_++] != rs_.Pos() - kRecordHeader - r.body.size()))
      DamagedBlocks();
  }

  void ReadDimensions(const Record& r) {
    // Empty ones occur; a short one would have its rest read as records.
    if (!r.body.empty() && r.body.size() < 14) Damaged("DIMENSIONS is shorter than its body");
  }

  void ReadRow(const Record& r) {
    ByteReader b(r.body);
    uint16_t row = b.U16();
    if (cellsSinceRow_ || !rowRecords_) announced_.clear();
    if (rowByRow_ && rowAnnounced_[row]) SheetDamaged(" has row " + std::to_string(row + 1) + " twice");
    if (!announced_.empty() && row <= announced_.back()) {
      // Row by row, the ROW records before this one were of rows without cells.
      if (!rowByRow_) SheetDamaged(" has ROW records out of order");
      announced_.clear();
    }
    announced_.push_back(row);
    rowAnnounced_[row] = true;
    rowRecords_ = true, cellsSinceRow_ = false;
    b.Skip(4);
    uint16_t height = b.U16() & 0x7FFF;
    b.Skip(4);
    uint32_t flags = b.U32();
    if (book_.visit_) return;  // a visitor sees cells only
    if ((flags & 0x0040) && height > 0 && height <= 8191) heights_.emplace_back(row, height);
    if (flags & 0x37) outlines_.emplace_back(row, flags);
  }

  void ReadColInfo(const Record& r) {
    ByteReader b(r.body);
    uint32_t first = b.U16(), last = b.U16();
    uint16_t width = b.U16();
    for (uint32_t c = first; c <= std::min(last, kMaxCols - 1); ++c) SheetBuilder::SetColumnWidthUnits(sheet_, c, width);
  }

  void ReadMergedCells(const Record& r) {
    ByteReader b(r.body);
    size_t n = b.U16();
    for (size_t i = 0; i < n && b.remaining() >= 8; ++i) {
      Range m;
      m.firstRow = b.U16();
      m.lastRow = b.U16();
      m.firstCol = b.U16();
      m.lastCol = b.U16();
      if (m.firstRow <= m.lastRow && m.firstCol <= m.lastCol && m.lastCol < kMaxCols) SheetBuilder::AddMerge(sheet_, m);
    }
  }

  // The cells of a MULRK or MULBLANK: row, first column, entries of `entry`
  // bytes each, last column; the last column must agree with the count.
  static size_t MultipleCount(std::span<const uint8_t> body, size_t entry, const char* what) {
    if (body.size() < 6 + entry || (body.size() - 6) % entry != 0)
      Damaged(std::string(what) + " does not hold whole cells");
    const size_t n = (body.size() - 6) / entry;
    if (GetU16(body.data() + body.size() - 2) != GetU16(body.data() + 2) + n - 1)
      Damaged(std::string(what) + "'s last column disagrees with its count");
    return n;
  }

  BookReader& book_;
  RecordStream& rs_;
  const SheetEntry& e_;
  Sheet& sheet_;
  const size_t sheetIndex_;
  detail::StringPool& pool_;
  bool done_ = false;
  int depth_ = 0;  // embedded chart substreams
  std::vector<std::pair<uint32_t, CellData>> late_;
  std::vector<std::pair<uint32_t, uint16_t>> heights_;
  std::vector<std::pair<uint32_t, uint32_t>> outlines_;  // row, ROW options
  // Cell order and row blocks.
  int64_t last_ = -1;               // row * 256 + column of the cell before
  std::vector<uint32_t> announced_;  // the ROW records of the current block
  bool rowRecords_ = false, cellsSinceRow_ = false;
  bool rowByRow_ = true;  // every cell so far came right after its own row's ROW record
  std::bitset<kMaxRows> rowAnnounced_, rowHadCells_;
  bool inCells_ = false;
  size_t cellsEndedAt_ = 0;  // where the run of cells ended, 0 while it has not
  // The INDEX's DBCELL positions and how many of them the walk has met.
  std::vector<uint32_t> dbCells_;
  size_t dbCellsMet_ = 0;
  // A formula whose text result follows in a STRING record.
  struct Pending {
    uint32_t row, col;
    uint16_t xf;
    int64_t formula;  // -1: a plain cell holding the cached value
  };
  Pending pending_{0, 0, 0, -1};
  bool waiting_ = false;
  std::string text_;
};

Workbook BookReader::Read() {
  ReadGlobals();
  for (auto& e : sheets_)
    if (e.worksheet) {
      e.modelIndex = static_cast<int>(names_.names.size());
      names_.names.push_back(e.name);
    }
  for (auto& ix : ixti_) ix = ix >= 0 && static_cast<size_t>(ix) < sheets_.size() ? sheets_[ix].modelIndex : -1;
  for (auto& e : sheets_)
    if (e.worksheet) SheetBuilder::AddSheet(book_, e.name);
  // Substreams in file order; none may start inside the one before, which
  // keeps the work linear however the offsets are forged.
  std::vector<const SheetEntry*> order;
  for (auto& e : sheets_)
    if (e.worksheet) order.push_back(&e);
  if (order.empty()) Damaged("the workbook names no worksheet");
  std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->offset < b->offset; });
  size_t end = globalsEnd_;
  for (const SheetEntry* e : order) {
    if (e->offset < end) Damaged("sheet substreams overlap");
    end = SheetReader(*this, *e, book_.GetSheet(static_cast<size_t>(e->modelIndex))).Read();
  }
  return std::move(book_);
}

}  // namespace

namespace {

ole2::StreamData WorkbookStream(const ole2::Reader& ole) {
  if (!ole.HasStream("Workbook")) {
    if (ole.HasStream("Book"))
      throw FormatError("unsupported file: Excel 5.0/95 workbook (BIFF5); only Excel 97-2003 (BIFF8) .xls files are read");
    throw FormatError("not an .xls file: the compound file has no Workbook stream");
  }
  return ole.ReadStream("Workbook");
}

}  // namespace

Workbook ParseWorkbook(std::span<const uint8_t> bytes) {
  ole2::Reader ole(bytes);
  const ole2::StreamData data = WorkbookStream(ole);
  return BookReader(data.bytes(), nullptr).Read();
}

size_t ScanWorkbook(std::span<const uint8_t> bytes, const std::bitset<kMaxCols>& columns, const CellVisitor& visit) {
  ole2::Reader ole(bytes);
  const ole2::StreamData data = WorkbookStream(ole);
  return BookReader(data.bytes(), &columns, &visit).Read().SheetCount();
}

std::vector<uint8_t> LoadFile(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) throw std::system_error(errno, std::generic_category(), "cannot open " + path);
  // A folder opens but has no size to trust (ftell answers LONG_MAX).
  struct stat st {};
  if (fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode))
    throw std::system_error(EISDIR, std::generic_category(), "cannot read " + path + ": not a regular file");
  std::vector<uint8_t> bytes;
  // Straight into a buffer of the file's size; keep reading past it in case
  // the file grew meanwhile.
  if (std::fseek(f.get(), 0, SEEK_END) == 0) {
    long size = std::ftell(f.get());
    if (size > 0) bytes.resize(static_cast<size_t>(size));
    std::fseek(f.get(), 0, SEEK_SET);
  }
  size_t have = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), f.get());
  bytes.resize(have);
  uint8_t buf[1 << 16];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f.get())) > 0;) bytes.insert(bytes.end(), buf, buf + n);
  if (std::ferror(f.get())) throw std::system_error(errno, std::generic_category(), "cannot read " + path);
  return bytes;
}

Workbook LoadWorkbook(const std::string& path) { return ParseWorkbook(LoadFile(path)); }

}  // namespace xls
