#include "platform/xlsx/xlsx_reader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/base/civil_date.h"
#include "platform/base/utf8.h"
#include "platform/xls/biff_format.h"
#include "platform/xlsx/xml_stream.h"
#include "platform/xlsx/zip_archive.h"

namespace xlsx {
namespace {

using xls::detail::CellData;
using xls::detail::Kind;

[[noreturn]] void Damaged(const std::string& what) { throw xls::FormatError("damaged .xlsx file: " + what); }
[[noreturn]] void Refused(const std::string& what) { throw xls::FormatError("refused .xlsx file: " + what); }

bool EndsWith(std::string_view s, std::string_view tail) { return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail; }

template <class T>
std::optional<T> ParseInt(std::string_view s) {
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> ParseDouble(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '+')) s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool TrueAttr(std::string_view v) { return v == "1" || v == "true"; }

// "AB12" -> 0-based row and column; nullopt unless letters then digits.
// Past the grid is a refusal, not a parse failure.
struct Place {
  uint32_t row, col;
};
std::optional<Place> ParseCellRef(std::string_view s, bool& beyond) {
  size_t i = 0;
  uint64_t col = 0, row = 0;
  while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i])) && i < 4)
    col = col * 26 + static_cast<uint64_t>((s[i] | 0x20) - 'a' + 1), ++i;
  const size_t letters = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - letters < 8) row = row * 10 + static_cast<uint64_t>(s[i] - '0'), ++i;
  if (letters == 0 || i == letters || i != s.size() || row == 0) return std::nullopt;
  beyond = col > kMaxCols || row > kMaxRows;
  return Place{static_cast<uint32_t>(row - 1), static_cast<uint32_t>(col - 1)};
}

// Text as the format escapes it: _xHHHH_ is the character HHHH (the way
// control characters are stored), _x005F_ a literal underscore.
std::string Unescape(std::string_view s) {
  if (s.find("_x") == std::string_view::npos) return std::string(s);
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
      auto code = std::string_view(s).substr(i + 2, 4);
      uint32_t v = 0;
      auto [end, ec] = std::from_chars(code.data(), code.data() + 4, v, 16);
      if (ec == std::errc() && end == code.data() + 4) {
        const char16_t unit = static_cast<char16_t>(v);
        base::AppendUtf16AsUtf8(out, &unit, 1);
        i += 6;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

xls::ErrorCode ErrorFromText(std::string_view s) {
  for (auto e : {xls::ErrorCode::Null, xls::ErrorCode::Div0, xls::ErrorCode::Value, xls::ErrorCode::Ref,
                 xls::ErrorCode::Name, xls::ErrorCode::Num, xls::ErrorCode::NA})
    if (s == xls::ErrorText(e)) return e;
  return xls::ErrorCode::NA;  // errors Excel added later (#SPILL!, #CALC!) have no code in the model
}

// An ISO 8601 date and time (t="d" cells) as a serial of the book's system.
std::optional<double> IsoDateSerial(std::string_view s, bool date1904) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  double sec = 0;
  auto num = [&](size_t at, size_t len, int& out) {
    auto v = at + len <= s.size() ? ParseInt<int>(s.substr(at, len)) : std::nullopt;
    return v ? (out = *v, true) : false;
  };
  if (!(num(0, 4, y) && s.size() >= 10 && s[4] == '-' && num(5, 2, mo) && s[7] == '-' && num(8, 2, d))) return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
  if (s.size() > 10) {
    if (s.size() < 19 || s[10] != 'T' || !num(11, 2, h) || s[13] != ':' || !num(14, 2, mi) || s[16] != ':') return std::nullopt;
    std::string_view rest = s.substr(17);
    if (!rest.empty() && rest.back() == 'Z') rest.remove_suffix(1);
    auto v = ParseDouble(rest);
    if (!v) return std::nullopt;
    sec = *v;
  }
  const int64_t days = base::DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  const int64_t epoch = date1904 ? base::DaysFromCivil(1904, 1, 1) : base::DaysFromCivil(1899, 12, 30);
  double serial = static_cast<double>(days - epoch);
  if (!date1904 && serial < 61) serial -= 1;  // before the 29 February 1900 the 1900 system counts
  return serial + (h * 3600 + mi * 60 + sec) / 86400.0;
}

// ---- package parts ----

// A part name from a relationship's target, against the folder of the
// part that holds it; nullopt when it climbs out of the package.
std::optional<std::string> ResolvePart(std::string_view folder, std::string_view target) {
  std::string joined = target.starts_with("/") ? std::string(target.substr(1)) : std::string(folder) + std::string(target);
  std::vector<std::string_view> parts;
  std::string_view j = joined;
  size_t start = 0;
  for (size_t i = 0; i <= j.size(); ++i) {
    if (i < j.size() && j[i] != '/') continue;
    std::string_view seg = j.substr(start, i - start);
    start = i + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else {
      parts.push_back(seg);
    }
  }
  std::string out;
  for (auto p : parts) out += (out.empty() ? "" : "/") + std::string(p);
  return out;
}

std::string FolderOf(std::string_view part) {
  const size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// The relationships part of a part: xl/workbook.xml -> xl/_rels/workbook.xml.rels.
std::string RelsOf(std::string_view part) {
  const std::string folder = FolderOf(part);
  return folder + "_rels/" + std::string(part.substr(folder.size())) + ".rels";
}

class Package {
 public:
  explicit Package(std::span<const uint8_t> bytes) : zip_(bytes) {}

  // Exact names first; the packaging rules compare names without case.
  const ZipEntry* Find(std::string_view name) const {
    if (const ZipEntry* e = zip_.Find(name)) return e;
    for (const auto& e : zip_.Entries())
      if (base::EqualsNoCase(e.name, name)) return &e;
    return nullptr;
  }
  void Parse(const ZipEntry& e, XmlSink& sink) const {
    ZipArchive::Reader r = zip_.Open(e);
    ParseXml(r, sink, e.name);
  }

 private:
  ZipArchive zip_;
};

struct Relationship {
  std::string type, target;  // target resolved to a part name
};

class RelsSink : public XmlSink {
 public:
  explicit RelsSink(std::string folder) : folder_(std::move(folder)) {}
  void Start(std::string_view name, const XmlAttrs& a) override {
    if (name != "Relationship" || a.Get("TargetMode") == "External") return;
    if (auto part = ResolvePart(folder_, a.Get("Target"))) rels[std::string(a.Get("Id"))] = {std::string(a.Get("Type")), *part};
  }
  void End(std::string_view) override {}
  std::map<std::string, Relationship> rels;

 private:
  std::string folder_;
};

std::map<std::string, Relationship> ReadRels(const Package& pkg, std::string_view part) {
  RelsSink sink(FolderOf(part));
  if (const ZipEntry* e = pkg.Find(part.empty() ? "_rels/.rels" : RelsOf(part))) pkg.Parse(*e, sink);
  return std::move(sink.rels);
}

// ---- workbook.xml ----

struct SheetRef {
  std::string name, rel;
};

class WorkbookSink : public XmlSink {
 public:
  void Start(std::string_view name, const XmlAttrs& a) override {
    if (name == "workbookPr") {
      date1904 = TrueAttr(a.Get("date1904"));
    } else if (name == "sheet") {
      if (sheets.size() == kMaxSheets) Refused("more than " + std::to_string(kMaxSheets) + " sheets");
      sheets.push_back({std::string(a.Get("name")), std::string(a.Get("id"))});
    }
  }
  void End(std::string_view) override {}
  bool date1904 = false;
  std::vector<SheetRef> sheets;
};

// ---- sharedStrings.xml ----

// The text of a string item (<si>, <is>): its <t> pieces, runs included,
// phonetic guides (<rPh>) left out.
class StringItem {
 public:
  void Start(std::string_view name) {
    if (name == "rPh") ++phonetic_;
    if (name == "t" && phonetic_ == 0) inText_ = true;
  }
  void End(std::string_view name) {
    if (name == "rPh") --phonetic_;
    if (name == "t") inText_ = false;
  }
  void Text(std::string_view s) {
    if (inText_) text_.append(s);
  }
  std::string Take() {
    std::string s = Unescape(text_);
    text_.clear();
    phonetic_ = 0, inText_ = false;
    return s;
  }

 private:
  std::string text_;
  int phonetic_ = 0;
  bool inText_ = false;
};

class SharedStringsSink : public XmlSink {
 public:
  explicit SharedStringsSink(xls::detail::StringPool& pool) : pool_(pool) {}
  void Start(std::string_view name, const XmlAttrs&) override {
    if (name == "si") inItem_ = true;
    if (inItem_) item_.Start(name);
  }
  void End(std::string_view name) override {
    if (!inItem_) return;
    item_.End(name);
    if (name != "si") return;
    if (pool_.size() == kMaxStrings) Refused("more than " + std::to_string(kMaxStrings) + " shared strings");
    pool_.Append(item_.Take());
    inItem_ = false;
  }
  void Text(std::string_view s) override {
    if (inItem_) item_.Text(s);
  }

 private:
  xls::detail::StringPool& pool_;
  StringItem item_;
  bool inItem_ = false;
};

// ---- styles.xml ----

class StylesSink : public XmlSink {
 public:
  void Start(std::string_view name, const XmlAttrs& a) override {
    if (name == "numFmts" || name == "fonts" || name == "cellXfs" || name == "cellStyleXfs" || name == "dxfs") {
      section_ = std::string(name);
    } else if (name == "numFmt" && section_ == "numFmts") {
      if (auto id = ParseInt<uint32_t>(a.Get("numFmtId"))) formats[*id] = std::string(a.Get("formatCode"));
    } else if (section_ == "fonts") {
      if (name == "font") fonts.emplace_back();
      if (fonts.empty()) return;
      xls::Font& f = fonts.back();
      if (name == "b") f.bold = !a.Has("val") || TrueAttr(a.Get("val"));
      if (name == "i") f.italic = !a.Has("val") || TrueAttr(a.Get("val"));
      if (name == "name") f.name = std::string(a.Get("val"));
      if (name == "sz")
        if (auto sz = ParseDouble(a.Get("val")); sz && *sz >= 1 && *sz <= 409) f.height = static_cast<uint16_t>(std::lround(*sz * 20));
      if (name == "color")
        if (auto ix = ParseInt<uint16_t>(a.Get("indexed")); ix && *ix < 64) f.colour = *ix;
    } else if (section_ == "cellXfs") {
      if (name == "xf") {
        if (xfs.size() == kMaxCellFormats) Refused("more than " + std::to_string(kMaxCellFormats) + " cell formats");
        Xf x;
        x.format = ParseInt<uint32_t>(a.Get("numFmtId")).value_or(0);
        x.font = ParseInt<uint32_t>(a.Get("fontId")).value_or(0);
        xfs.push_back(x);
      } else if (name == "alignment" && !xfs.empty()) {
        static constexpr std::pair<std::string_view, xls::HAlign> kH[] = {
            {"left", xls::HAlign::Left}, {"center", xls::HAlign::Center}, {"right", xls::HAlign::Right},
            {"fill", xls::HAlign::Fill}, {"justify", xls::HAlign::Justify}, {"centerContinuous", xls::HAlign::CenterAcross},
            {"distributed", xls::HAlign::Distributed}};
        static constexpr std::pair<std::string_view, xls::VAlign> kV[] = {
            {"top", xls::VAlign::Top}, {"center", xls::VAlign::Center}, {"justify", xls::VAlign::Justify},
            {"distributed", xls::VAlign::Distributed}};
        for (auto [text, h] : kH)
          if (a.Get("horizontal") == text) xfs.back().h = h;
        for (auto [text, v] : kV)
          if (a.Get("vertical") == text) xfs.back().v = v;
        xfs.back().wrap = TrueAttr(a.Get("wrapText"));
      }
    }
  }
  void End(std::string_view name) override {
    if (name == section_) section_.clear();
  }

  struct Xf {
    uint32_t format = 0, font = 0;
    xls::HAlign h = xls::HAlign::General;
    xls::VAlign v = xls::VAlign::Bottom;
    bool wrap = false;
  };
  std::map<uint32_t, std::string> formats;
  std::vector<xls::Font> fonts;
  std::vector<Xf> xfs;

 private:
  std::string section_;
};

// The cell formats as model styles, equal ones once; returns the style of
// each cell format (cell format 0 is the default style).
std::vector<uint16_t> BuildStyles(xls::Workbook& book, const StylesSink& st) {
  auto key = [](const xls::Style& s) {
    return std::tuple(s.numFormat, s.font.name, s.font.height, s.font.bold, s.font.italic, s.font.colour, s.hAlign,
                      s.vAlign, s.wrap);
  };
  std::map<decltype(key(xls::Style{})), uint16_t> seen;
  std::vector<uint16_t> styleOf;
  for (size_t i = 0; i < st.xfs.size(); ++i) {
    const auto& x = st.xfs[i];
    xls::Style s;
    if (auto f = st.formats.find(x.format); f != st.formats.end()) {
      s.numFormat = f->second;
    } else if (const char* b = x.format <= 0xFFFF ? xls::BuiltinFormat(static_cast<uint16_t>(x.format)) : nullptr) {
      s.numFormat = b;
    }
    if (x.font < st.fonts.size()) s.font = st.fonts[x.font];
    if (s.font.name.empty()) s.font.name = "Calibri";
    s.hAlign = x.h, s.vAlign = x.v, s.wrap = x.wrap;
    if (i == 0) {
      xls::SheetBuilder::SetDefaultStyleRaw(book, s);
      seen.emplace(key(s), 0);
      styleOf.push_back(0);
      continue;
    }
    auto [it, added] = seen.emplace(key(s), 0);
    if (added) it->second = xls::SheetBuilder::AppendStyle(book, s);
    styleOf.push_back(it->second);
  }
  return styleOf;
}

// ---- a worksheet ----

struct SharedFormula {
  std::string text;
  uint32_t row, col;
};

class SheetSink : public XmlSink {
 public:
  SheetSink(xls::Workbook& book, xls::Sheet& sheet, const std::vector<uint16_t>& styleOf, size_t sharedStrings,
            size_t& cellsRead)
      : book_(book), sheet_(sheet), pool_(xls::SheetBuilder::Strings(book)), styleOf_(styleOf),
        sharedStrings_(sharedStrings), cellsRead_(cellsRead) {}

  void Start(std::string_view name, const XmlAttrs& a) override {
    if (inCell_) return StartInCell(name, a);
    if (name == "c") {
      StartCell(a);
    } else if (name == "row") {
      StartRow(a);
    } else if (name == "col") {
      const auto first = ParseInt<uint32_t>(a.Get("min")), last = ParseInt<uint32_t>(a.Get("max"));
      const auto width = ParseDouble(a.Get("width"));
      if (!first || !last || !width || *first < 1 || *width < 0 || *width > 255) return;
      const auto units = static_cast<uint16_t>(std::lround(*width * 256));
      for (uint32_t c = *first; c <= std::min(*last, xls::biff::kMaxCols); ++c)
        xls::SheetBuilder::SetColumnWidthUnits(sheet_, c - 1, units);
    } else if (name == "mergeCell") {
      const std::string_view ref = a.Get("ref");
      const size_t colon = ref.find(':');
      bool beyond1 = false, beyond2 = false;
      auto p1 = ParseCellRef(ref.substr(0, colon), beyond1);
      auto p2 = colon == std::string_view::npos ? p1 : ParseCellRef(ref.substr(colon + 1), beyond2);
      if (!p1 || !p2 || beyond1 || beyond2 || p1->row > p2->row || p1->col > p2->col) return;
      xls::SheetBuilder::AddMerge(sheet_, xls::Range{p1->row, p2->row, p1->col, p2->col});
    }
  }

  void End(std::string_view name) override {
    if (!inCell_) return;
    if (name == "c") return EndCell();
    if (inInline_) {
      item_.End(name);
      if (name == "is") inInline_ = false;
    }
    if (name == "v" || name == "f") capture_ = nullptr;
  }

  void Text(std::string_view s) override {
    if (capture_) capture_->append(s);
    if (inInline_) item_.Text(s);
  }

  // Cells that came out of order and row heights go in at the end.
  void Finish() {
    xls::SheetBuilder::Finish(sheet_, late_, heights_);
    for (const auto& o : outlines_) {
      if (o.row >= xls::biff::kMaxRows) continue;
      sheet_.SetRowOutlineLevel(o.row, std::min(o.level, 7));
      sheet_.SetRowHidden(o.row, o.hidden);
      sheet_.SetRowCollapsed(o.row, o.collapsed);
    }
  }

 private:
  [[noreturn]] void Beyond(std::string_view ref) {
    Refused("sheet '" + sheet_.Name() + "' has cell " + std::string(ref.substr(0, 20)) +
            " beyond the 1,048,576 rows and 16,384 columns of a sheet");
  }

  void StartRow(const XmlAttrs& a) {
    if (a.Has("r")) {
      const auto r = ParseInt<uint64_t>(a.Get("r"));
      if (!r || *r == 0) Damaged("sheet '" + sheet_.Name() + "' has a row numbered '" + std::string(a.Get("r").substr(0, 20)) + "'");
      if (*r > kMaxRows) Beyond("row " + std::to_string(*r));
      row_ = static_cast<uint32_t>(*r - 1);
    } else {
      row_ = rowSeen_ ? row_ + 1 : 0;
      if (row_ >= kMaxRows) Beyond("row " + std::to_string(row_ + 1));
    }
    rowSeen_ = true;
    nextCol_ = 0;
    if (TrueAttr(a.Get("customHeight")))
      if (auto ht = ParseDouble(a.Get("ht")); ht && *ht > 0 && *ht <= 409) heights_.emplace_back(row_, static_cast<uint16_t>(std::lround(*ht * 20)));
    const int level = ParseInt<int>(a.Get("outlineLevel")).value_or(0);
    const bool hidden = TrueAttr(a.Get("hidden")), collapsed = TrueAttr(a.Get("collapsed"));
    if (level > 0 || hidden || collapsed) outlines_.push_back({row_, level, hidden, collapsed});
  }

  void StartCell(const XmlAttrs& a) {
    inCell_ = true;
    const std::string_view ref = a.Get("r");
    if (!ref.empty()) {
      bool beyond = false;
      auto p = ParseCellRef(ref, beyond);
      if (!p) Damaged("sheet '" + sheet_.Name() + "' has a cell named '" + std::string(ref.substr(0, 20)) + "'");
      if (beyond) Beyond(ref);
      cellRow_ = p->row, cellCol_ = p->col;
    } else {
      if (nextCol_ >= kMaxCols) Beyond("in row " + std::to_string(row_ + 1) + " past column 16,384");
      cellRow_ = row_, cellCol_ = nextCol_;
    }
    nextCol_ = cellCol_ + 1;
    const uint32_t xf = ParseInt<uint32_t>(a.Get("s", "0")).value_or(0);
    style_ = xf < styleOf_.size() ? styleOf_[xf] : 0;
    type_ = a.Get("t", "n");  // a copy: expat's attributes go with the start tag
    value_.clear(), formula_.clear();
    hasValue_ = hasFormula_ = false;
    sharedIndex_.clear();
    sharedMaster_ = false;
  }

  void StartInCell(std::string_view name, const XmlAttrs& a) {
    if (inInline_) return item_.Start(name);
    if (name == "v") {
      hasValue_ = true;
      capture_ = &value_;
    } else if (name == "f") {
      hasFormula_ = true;
      capture_ = &formula_;
      if (a.Get("t") == "shared") {
        sharedIndex_ = a.Get("si");
        sharedMaster_ = a.Has("ref");
      }
    } else if (name == "is") {
      inInline_ = true;
      hasValue_ = true;
    }
  }

  void EndCell() {
    inCell_ = false;
    capture_ = nullptr;
    if (++cellsRead_ > kMaxCells) Refused("more than " + std::to_string(kMaxCells) + " cells");
    CellData c{0, static_cast<uint16_t>(cellCol_), style_, Kind::Blank};
    StoreValue(c);
    std::string text = FormulaText();
    if (!text.empty()) {
      xls::detail::FormulaData f{std::move(text), ToValue(c)};
      c.kind = Kind::Formula, c.payload = xls::SheetBuilder::AddFormula(sheet_, std::move(f));
    } else if (c.kind == Kind::Blank && style_ == 0) {
      return;  // nothing to keep: no value, no format
    }
    if (!xls::SheetBuilder::TryAppend(sheet_, cellRow_, c)) late_.emplace_back(cellRow_, c);
  }

  std::string Where() const {
    return "sheet '" + sheet_.Name() + "' cell " + std::to_string(cellRow_ + 1) + ":" + std::to_string(cellCol_ + 1);
  }

  // The cell's value by its type; Blank when it has none.
  void StoreValue(CellData& c) {
    if (type_ == "inlineStr") {
      c.kind = Kind::Text, c.payload = pool_.Append(item_.Take());
      return;
    }
    if (!hasValue_) return;
    if (type_ == "s") {
      const auto i = ParseInt<uint32_t>(value_);
      if (!i || *i >= sharedStrings_) Damaged(Where() + " refers to a shared string that does not exist");
      c.kind = Kind::Text, c.payload = *i;
    } else if (type_ == "str") {
      c.kind = Kind::Text, c.payload = pool_.Append(Unescape(value_));
    } else if (type_ == "b") {
      c.kind = Kind::Bool, c.payload = TrueAttr(value_);
    } else if (type_ == "e") {
      c.kind = Kind::Error, c.payload = static_cast<uint8_t>(ErrorFromText(value_));
    } else if (type_ == "d") {
      if (auto serial = IsoDateSerial(value_, book_.date1904)) {
        c.kind = Kind::Number, c.payload = std::bit_cast<uint64_t>(*serial);
      } else {
        c.kind = Kind::Error, c.payload = static_cast<uint8_t>(xls::ErrorCode::Value);
      }
    } else if (!value_.empty()) {
      auto v = ParseDouble(value_);
      if (!v) Damaged(Where() + " holds '" + value_.substr(0, 40) + "' as a number");
      if (std::isfinite(*v)) {
        c.kind = Kind::Number, c.payload = std::bit_cast<uint64_t>(*v);
      } else {
        c.kind = Kind::Error, c.payload = static_cast<uint8_t>(xls::ErrorCode::Num);
      }
    }
  }

  xls::Value ToValue(const CellData& c) const { return sheet_.ToCell(c).value; }

  // The formula as this cell reads it: its own text, or its shared
  // formula's text moved here.
  std::string FormulaText() {
    if (!hasFormula_) return {};
    if (sharedIndex_.empty()) return std::move(formula_);
    if (sharedMaster_ || !formula_.empty()) {
      if (!formula_.empty()) shared_[sharedIndex_] = {formula_, cellRow_, cellCol_};
      return std::move(formula_);
    }
    auto it = shared_.find(sharedIndex_);
    if (it == shared_.end()) return {};
    return ShiftFormula(it->second.text, int64_t{cellRow_} - it->second.row, int64_t{cellCol_} - it->second.col);
  }

  xls::Workbook& book_;
  xls::Sheet& sheet_;
  xls::detail::StringPool& pool_;
  const std::vector<uint16_t>& styleOf_;
  size_t sharedStrings_;
  size_t& cellsRead_;

  uint32_t row_ = 0, nextCol_ = 0;
  bool rowSeen_ = false;
  // The cell being read.
  bool inCell_ = false, inInline_ = false;
  uint32_t cellRow_ = 0, cellCol_ = 0;
  uint16_t style_ = 0;
  std::string type_, value_, formula_, sharedIndex_;
  bool hasValue_ = false, hasFormula_ = false, sharedMaster_ = false;
  std::string* capture_ = nullptr;
  StringItem item_;

  std::unordered_map<std::string, SharedFormula> shared_;
  std::vector<std::pair<uint32_t, CellData>> late_;
  std::vector<std::pair<uint32_t, uint16_t>> heights_;
  struct Outline {
    uint32_t row;
    int level;
    bool hidden, collapsed;
  };
  std::vector<Outline> outlines_;
};

const Relationship* FindRel(const std::map<std::string, Relationship>& rels, std::string_view typeTail) {
  for (const auto& [id, r] : rels)
    if (EndsWith(r.type, typeTail)) return &r;
  return nullptr;
}

}  // namespace

xls::Workbook ParseWorkbook(std::span<const uint8_t> bytes) {
  Package pkg(bytes);
  std::string bookPart = "xl/workbook.xml";
  if (const Relationship* r = FindRel(ReadRels(pkg, ""), "/officeDocument")) bookPart = r->target;
  const ZipEntry* bookEntry = pkg.Find(bookPart);
  if (!bookEntry) throw xls::FormatError("not an .xlsx workbook: the archive has no workbook part ('" + bookPart + "')");
  WorkbookSink wb;
  pkg.Parse(*bookEntry, wb);
  const auto rels = ReadRels(pkg, bookPart);

  xls::Workbook book;
  book.date1904 = wb.date1904;
  StylesSink styles;
  if (const Relationship* r = FindRel(rels, "/styles"))
    if (const ZipEntry* e = pkg.Find(r->target)) pkg.Parse(*e, styles);
  const std::vector<uint16_t> styleOf = BuildStyles(book, styles);
  if (const Relationship* r = FindRel(rels, "/sharedStrings"))
    if (const ZipEntry* e = pkg.Find(r->target)) {
      SharedStringsSink sink(xls::SheetBuilder::Strings(book));
      pkg.Parse(*e, sink);
    }
  const size_t sharedStrings = book.Strings().size();

  size_t cells = 0;
  for (const SheetRef& s : wb.sheets) {
    auto r = rels.find(s.rel);
    if (r == rels.end()) Damaged("sheet '" + s.name + "' has no part");
    if (!EndsWith(r->second.type, "/worksheet")) continue;  // chart, macro and dialog sheets
    const ZipEntry* e = pkg.Find(r->second.target);
    if (!e) Damaged("sheet '" + s.name + "' names a part the archive lacks ('" + r->second.target + "')");
    xls::Sheet& sheet = xls::SheetBuilder::AddSheet(book, s.name);
    SheetSink sink(book, sheet, styleOf, sharedStrings, cells);
    pkg.Parse(*e, sink);
    sink.Finish();
  }
  if (book.SheetCount() == 0) Damaged("the workbook names no worksheet");
  return book;
}

// ---- shared formulas ----

namespace {

struct RefPiece {
  bool absCol = false, absRow = false;
  bool hasCol = false, hasRow = false;
  int64_t col = 0, row = 0;  // 0-based
};

// "$A$1", "A1", "$B", "7": a piece of a reference; nullopt for anything else.
std::optional<RefPiece> ParsePiece(std::string_view s) {
  RefPiece p;
  size_t i = 0;
  if (i < s.size() && s[i] == '$') p.absCol = true, ++i;
  const size_t letters = i;
  while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i])) && i - letters < 3)
    p.col = p.col * 26 + ((s[i] | 0x20) - 'a' + 1), ++i;
  p.hasCol = i > letters;
  if (!p.hasCol && p.absCol) p.absCol = false, p.absRow = true;  // "$7": the $ was the row's
  else if (i < s.size() && s[i] == '$') p.absRow = true, ++i;
  const size_t digits = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - digits < 7) p.row = p.row * 10 + (s[i] - '0'), ++i;
  p.hasRow = i > digits;
  if (i != s.size() || (!p.hasCol && !p.hasRow) || (p.hasRow && p.row == 0)) return std::nullopt;
  if (p.col > kMaxCols || p.row > kMaxRows) return std::nullopt;
  p.col -= 1, p.row -= 1;
  return p;
}

std::string ColumnLetters(int64_t col) {
  std::string s;
  for (int64_t c = col + 1; c > 0; c = (c - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
  return s;
}

// The piece moved; empty when it falls off the sheet.
std::string MovePiece(RefPiece p, int64_t rows, int64_t cols) {
  if (p.hasCol && !p.absCol) p.col += cols;
  if (p.hasRow && !p.absRow) p.row += rows;
  if (p.col < 0 || p.col >= kMaxCols || p.row < 0 || p.row >= kMaxRows) return {};
  std::string s;
  if (p.hasCol) s += (p.absCol ? "$" : "") + ColumnLetters(p.col);
  if (p.hasRow) s += (p.absRow ? "$" : "") + std::to_string(p.row + 1);
  return s;
}

bool RefChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '$' || c == '_' || c == '.' || c == ':'; }

}  // namespace

std::string ShiftFormula(std::string_view f, int64_t rows, int64_t cols) {
  std::string out;
  out.reserve(f.size() + 8);
  size_t i = 0;
  // Copies a quoted run ("text", 'sheet name') with its doubled quotes.
  auto copyQuoted = [&](char q) {
    out.push_back(f[i++]);
    while (i < f.size()) {
      out.push_back(f[i]);
      if (f[i++] == q) {
        if (i < f.size() && f[i] == q) {
          out.push_back(f[i++]);
          continue;
        }
        break;
      }
    }
  };
  while (i < f.size()) {
    const char c = f[i];
    if (c == '"' || c == '\'') {
      copyQuoted(c);
    } else if (c == '[') {
      const size_t end = std::min(f.find(']', i), f.size() - 1);
      out.append(f.substr(i, end + 1 - i));
      i = end + 1;
    } else if (RefChar(c)) {
      size_t j = i;
      while (j < f.size() && RefChar(f[j])) ++j;
      const std::string_view run = f.substr(i, j - i);
      size_t k = j;
      while (k < f.size() && f[k] == ' ') ++k;
      const bool callOrSheet = k < f.size() && (f[k] == '(' || f[k] == '!');
      // Parts of a reference or a range; a number or a name is none.
      std::vector<RefPiece> pieces;
      bool isRef = !callOrSheet && !(std::isdigit(static_cast<unsigned char>(run[0])) && run.find(':') == std::string_view::npos);
      for (size_t s = 0; isRef && s <= run.size();) {
        const size_t e = std::min(run.find(':', s), run.size());
        auto p = ParsePiece(run.substr(s, e - s));
        if (!p) isRef = false;
        else pieces.push_back(*p);
        s = e + 1;
      }
      // A lone piece must be a whole cell; a range's ends alike in kind.
      if (isRef && pieces.size() == 1 && !(pieces[0].hasCol && pieces[0].hasRow)) isRef = false;
      for (const auto& p : pieces)
        if (p.hasCol != pieces[0].hasCol || p.hasRow != pieces[0].hasRow) isRef = false;
      if (!isRef) {
        out.append(run);
      } else {
        std::string moved;
        for (size_t n = 0; n < pieces.size(); ++n) {
          std::string m = MovePiece(pieces[n], rows, cols);
          if (m.empty()) {
            moved = "#REF!";
            break;
          }
          moved += (n ? ":" : "") + m;
        }
        out += moved;
      }
      i = j;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

}  // namespace xlsx
