#include "platform/spreadsheet.h"

#include <map>
#include <stdexcept>
#include <system_error>

#include "platform/text.h"
#include "platform/workbook_format.h"
#include "platform/xls/biff_reader.h"
#include "platform/xls/biff_writer.h"
#include "platform/xls/formula.h"
#include "platform/xls/workbook.h"
#include "platform/xlsx/workbook_file.h"

namespace vcl {

namespace {

Variant ToVariant(const xls::Value& v) {
  if (v.IsNumber()) return Variant(v.Number());
  if (v.IsText()) return Variant(v.Text());
  if (v.IsBool()) return Variant(v.Bool());
  if (v.IsError()) return Variant(std::string(xls::ErrorText(v.Error())));
  return {};
}

void CheckCell(int col, int row) {
  if (col < 0 || row < 0) throw EPlatformError("单元格位置无效 (" + std::to_string(col) + ", " + std::to_string(row) + ")");
}

// Evaluates formula cells on demand, each once per recalculation.
class BookSource : public xls::CellSource {
 public:
  explicit BookSource(xls::Workbook& book) : book_(book) {}

  xls::Value Cell(int sheet, int row, int col) const override {
    if (sheet < 0 || static_cast<size_t>(sheet) >= book_.SheetCount() || row < 0 || col < 0) return xls::Value(xls::ErrorCode::Ref);
    const xls::Sheet& s = book_.GetSheet(static_cast<size_t>(sheet));
    xls::Cell c = s.Get(static_cast<uint32_t>(row), static_cast<uint32_t>(col));
    if (c.formula.empty()) return c.value;
    Key key{sheet, row, col};
    if (auto it = done_.find(key); it != done_.end()) return it->second;
    if (!guard_.Enter(sheet, row, col)) return xls::EvalGuard::CycleValue();
    xls::Value v = xls::Evaluate(Parsed(c.formula), sheet, *this);
    guard_.Leave(sheet, row, col);
    done_[key] = v;
    return v;
  }

  int SheetIndex(std::string_view name) const override {
    for (size_t i = 0; i < book_.SheetCount(); ++i)
      if (book_.GetSheet(i).Name() == name) return static_cast<int>(i);
    return -1;
  }

  bool HoldsSubtotal(int sheet, int row, int col) const override {
    if (sheet < 0 || static_cast<size_t>(sheet) >= book_.SheetCount() || row < 0 || col < 0) return false;
    const xls::Cell c = book_.GetSheet(static_cast<size_t>(sheet)).Get(static_cast<uint32_t>(row), static_cast<uint32_t>(col));
    return !c.formula.empty() && Parsed(c.formula).Calls("SUBTOTAL");
  }

  std::optional<xls::CellRange> UsedRange(int sheet) const override {
    if (sheet < 0 || static_cast<size_t>(sheet) >= book_.SheetCount()) return CellSource::UsedRange(sheet);
    auto it = used_.find(sheet);
    if (it == used_.end()) {
      std::optional<xls::CellRange> r;
      if (auto u = book_.GetSheet(static_cast<size_t>(sheet)).UsedRange())
        r = xls::CellRange{sheet, static_cast<int>(u->firstRow), static_cast<int>(u->firstCol), static_cast<int>(u->lastRow),
                           static_cast<int>(u->lastCol)};
      it = used_.emplace(sheet, r).first;
    }
    return it->second;
  }

  const std::map<std::tuple<int, int, int>, xls::Value>& Results() const { return done_; }

 private:
  using Key = std::tuple<int, int, int>;
  const xls::Formula& Parsed(const std::string& text) const {
    auto it = parsed_.find(text);
    if (it == parsed_.end()) it = parsed_.emplace(text, xls::Formula::Parse(text)).first;
    return it->second;
  }
  xls::Workbook& book_;
  mutable xls::EvalGuard guard_;
  mutable std::map<Key, xls::Value> done_;
  mutable std::map<std::string, xls::Formula> parsed_;
  mutable std::map<int, std::optional<xls::CellRange>> used_;  // the book does not change while it evaluates
};

}  // namespace

// ---- styles and cell objects ----

bool TcxSSCellStyle::WordBreak() const {
  const xls::Workbook& wb = book_.Workbook();
  if (page_ < 0) return wb.GetStyle(0).wrap;
  xls::Cell c = wb.GetSheet(static_cast<size_t>(page_)).Get(static_cast<uint32_t>(row_), static_cast<uint32_t>(col_));
  return wb.GetStyle(c.style).wrap;
}

void TcxSSCellStyle::SetWordBreak(bool on) {
  xls::Workbook& wb = book_.Workbook();
  if (page_ < 0) {
    xls::Style s = wb.GetStyle(0);
    s.wrap = on;
    wb.SetDefaultStyle(s);
    book_.Changed();
    return;
  }
  xls::Sheet& sheet = wb.GetSheet(static_cast<size_t>(page_));
  const auto r = static_cast<uint32_t>(row_), c = static_cast<uint32_t>(col_);
  xls::Cell cell = sheet.Get(r, c);
  xls::Style s = wb.GetStyle(cell.style);
  if (s.wrap == on) return;
  s.wrap = on;
  uint16_t idx = wb.AddStyle(s);
  if (!cell.formula.empty())
    sheet.SetFormula(r, c, cell.formula, cell.value, idx);
  else
    sheet.Set(r, c, cell.value, idx);
}

TcxSSCellObject::TcxSSCellObject(TcxSpreadSheetBook& book, int page, int col, int row)
    : book_(book), col_(col), row_(row), style_(book, page, col, row) {}

TcxSSCellObject::~TcxSSCellObject() = default;

// ---- pages ----

const std::string& TcxSSBookSheet::Caption() const { return book_.Workbook().GetSheet(static_cast<size_t>(index_)).Name(); }

TcxSSCellObject* TcxSSBookSheet::GetCellObject(int col, int row) {
  CheckCell(col, row);
  const xls::SheetLimits& limits = book_.Workbook().Limits();
  if (static_cast<uint32_t>(col) >= limits.cols || static_cast<uint32_t>(row) >= limits.rows) throw EPlatformError("单元格超出工作表范围 (" + std::to_string(col) + ", " + std::to_string(row) + ")");
  return new TcxSSCellObject(book_, index_, col, row);
}

Variant TcxSSBookSheet::CellValue(int col, int row) const {
  CheckCell(col, row);
  return ToVariant(book_.Workbook().GetSheet(static_cast<size_t>(index_)).ValueAt(static_cast<uint32_t>(row), static_cast<uint32_t>(col)));
}

std::string TcxSSBookSheet::CellFormula(int col, int row) const {
  CheckCell(col, row);
  xls::Cell c = book_.Workbook().GetSheet(static_cast<size_t>(index_)).Get(static_cast<uint32_t>(row), static_cast<uint32_t>(col));
  return c.formula.empty() ? std::string() : "=" + c.formula;
}

std::string TcxSSBookSheet::CellText(int col, int row) const {
  Variant v = CellValue(col, row);
  // A time of day shows as the time its format says, as in a spreadsheet.
  if (v.kind() == Variant::Kind::Float) {
    const xls::Workbook& wb = book_.Workbook();
    const xls::Cell c = wb.GetSheet(static_cast<size_t>(index_)).Get(static_cast<uint32_t>(row), static_cast<uint32_t>(col));
    const std::string& fmt = wb.GetStyle(c.style).numFormat;
    if (xls::IsTimeOfDayFormat(fmt))
      if (std::string time = xls::TimeOfDayText(v.ToNumber(), fmt); !time.empty()) return time;
  }
  return v.ToText();
}

int TcxSSBookSheet::LastCol() const {
  auto r = book_.Workbook().GetSheet(static_cast<size_t>(index_)).UsedRange();
  return r ? static_cast<int>(r->lastCol) : -1;
}

int TcxSSBookSheet::LastRow() const {
  auto r = book_.Workbook().GetSheet(static_cast<size_t>(index_)).UsedRange();
  return r ? static_cast<int>(r->lastRow) : -1;
}

void TcxSSDataStorage::SetCellTextEx(int col, int row, const std::string& text, bool asString, bool analyze) {
  CheckCell(col, row);
  xls::Sheet& sheet = sheet_.book_.Workbook().GetSheet(static_cast<size_t>(sheet_.index_));
  const auto r = static_cast<uint32_t>(row), c = static_cast<uint32_t>(col);
  const uint16_t style = sheet.Get(r, c).style;
  double number;
  if (!asString && analyze && text.size() > 1 && text[0] == '=') {
    // Kept as written even when it does not parse: it then shows an error.
    xls::Formula f = xls::Formula::Parse(std::string_view(text).substr(1));
    sheet.SetFormula(r, c, text.substr(1), f.Ok() ? xls::Value() : xls::Value(f.FailureValue()), style);
  } else if (!asString && analyze && TryParseFloat(text, number)) {
    sheet.SetNumber(r, c, number, style);
  } else if (text.empty()) {
    sheet.Set(r, c, xls::Value(), style);
  } else {
    sheet.SetText(r, c, text, style);
  }
  sheet_.book_.Changed();
}

// ---- the book ----

TcxSpreadSheetBook::TcxSpreadSheetBook(TComponent* owner)
    : TWinControl(owner), book_(std::make_unique<xls::Workbook>()), defaultStyle_(new TcxSSCellStyle(*this, -1, 0, 0)) {
  book_->AddSheet("Sheet1");
  SyncPages();
}

TcxSpreadSheetBook::~TcxSpreadSheetBook() = default;

xls::Workbook& TcxSpreadSheetBook::Workbook() { return *book_; }
const xls::Workbook& TcxSpreadSheetBook::Workbook() const { return *book_; }

void TcxSpreadSheetBook::SyncPages() {
  pages_.clear();
  for (size_t i = 0; i < book_->SheetCount(); ++i)
    pages_.emplace_back(new TcxSSBookSheet(*this, static_cast<int>(i)));
  Notify(&IControlMirror::StateChanged);
}

int TcxSpreadSheetBook::PageCount() const { return static_cast<int>(pages_.size()); }

TcxSSBookSheet* TcxSpreadSheetBook::GetPage(int index) {
  if (index < 0 || index >= PageCount()) throw EPlatformError("工作表索引越界 (" + std::to_string(index) + ")");
  return pages_[static_cast<size_t>(index)].get();
}

TcxSSBookSheet* TcxSpreadSheetBook::AddPage(const std::string& caption) {
  book_->AddSheet(caption);
  SyncPages();
  return pages_.back().get();
}

TcxSSCellStyle* TcxSpreadSheetBook::GetDefaultStyle() { return defaultStyle_.get(); }

void TcxSpreadSheetBook::BeginUpdate() { ++updateDepth_; }

void TcxSpreadSheetBook::EndUpdate() {
  if (updateDepth_ == 0) return;
  if (--updateDepth_ > 0) return;
  if (dirty_ && autoRecalc_) Recalc();
  Notify(&IControlMirror::StateChanged);
}

void TcxSpreadSheetBook::SetAutoRecalc(bool on) {
  autoRecalc_ = on;
  if (on && dirty_ && updateDepth_ == 0) Recalc();
}

// Cells changed: the mirror shows them again once no update is open.
void TcxSpreadSheetBook::Changed() {
  dirty_ = true;
  if (updateDepth_ > 0) return;
  if (autoRecalc_) Recalc();
  Notify(&IControlMirror::StateChanged);
}

void TcxSpreadSheetBook::Recalc() {
  BookSource src(*book_);
  // Evaluate every formula cell (each once), then store the results as the
  // cells' values, which is what a saved FORMULA record carries.
  std::vector<std::tuple<int, uint32_t, uint32_t, xls::Cell>> formulas;
  for (size_t s = 0; s < book_->SheetCount(); ++s)
    book_->GetSheet(s).ForEachCell([&](uint32_t row, uint32_t col, const xls::Cell& c) {
      if (!c.formula.empty()) formulas.emplace_back(static_cast<int>(s), row, col, c);
    });
  std::vector<xls::Value> results;
  results.reserve(formulas.size());
  for (const auto& [s, row, col, c] : formulas) results.push_back(src.Cell(s, static_cast<int>(row), static_cast<int>(col)));
  for (size_t i = 0; i < formulas.size(); ++i) {
    const auto& [s, row, col, c] = formulas[i];
    book_->GetSheet(static_cast<size_t>(s)).SetFormula(row, col, c.formula, results[i], c.style);
  }
  dirty_ = false;
}

void TcxSpreadSheetBook::LoadFromFile(const std::string& path) {
  std::unique_ptr<xls::Workbook> loaded;
  try {
    loaded = std::make_unique<xls::Workbook>(xlsx::LoadAnyWorkbook(path));
  } catch (const std::system_error& e) {
    throw EPlatformError("无法读取文件 " + path + "：" + e.code().message());
  } catch (const std::exception& e) {
    throw EPlatformError("文件 " + path + " 不是有效的Excel工作簿：" + e.what());
  }
  if (loaded->SheetCount() == 0) loaded->AddSheet("Sheet1");
  book_ = std::move(loaded);
  SyncPages();
  dirty_ = false;
}

void TcxSpreadSheetBook::SaveToFile(const std::string& path) {
  if (dirty_ && autoRecalc_) Recalc();
  const TWorkbookFormat& format = FormatOfFileName(path, Biff8Format());
  // A book read from an .xlsx may hold cells an .xls sheet has no room for.
  for (size_t i = 0; i < book_->SheetCount(); ++i)
    if (const xls::Sheet& sheet = book_->GetSheet(i); !sheet.FitsIn(format.limits))
      throw EPlatformError("无法保存为 " + path + "：工作表 " + sheet.Name() + " 的内容超出 ." + std::string(format.extension) + " 工作簿的 " +
                           std::to_string(format.limits.rows) + " 行 × " + std::to_string(format.limits.cols) + " 列，请保存为 .xlsx 工作簿");
  try {
    format.save(*book_, path, {});
  } catch (const std::system_error& e) {
    throw EPlatformError("无法写入文件 " + path + "：" + e.code().message());
  } catch (const std::exception& e) {
    throw EPlatformError("保存文件 " + path + " 失败：" + e.what());
  }
}

}  // namespace vcl
