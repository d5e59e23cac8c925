#include "platform/gridexport.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "platform/grid.h"
#include "platform/gridview.h"
#include "platform/xls/biff_format.h"
#include "platform/xls/biff_writer.h"
#include "platform/xls/unicode.h"
#include "platform/xls/workbook.h"

namespace vcl {

namespace {

// Column widths in characters from the view's pixels (a 12-pixel CJK font
// is about 7 pixels per character cell).
double WidthChars(int pixels) { return std::clamp(pixels / 7.0 + 1.0, 4.0, 100.0); }

// The longest start of a UTF-8 text that fits `units` UTF-16 units (the
// measure of sheet names), cut between characters as the writer reads them.
std::string CutUnits(const std::string& text, size_t units) {
  size_t used = 0;
  for (size_t i = 0; i < text.size();) {
    size_t next = i;
    used += xls::NextCodePoint(text, next) >= 0x10000 ? 2 : 1;
    if (used > units) return text.substr(0, i);
    i = next;
  }
  return text;
}

// The grid's date patterns write minutes as "nn"; a spreadsheet reads them
// as "mm" (after hours), and "nn" would show the weekday's name.
std::string ExcelDateFormat(const std::string& pattern) {
  std::string out;
  bool quoted = false;
  for (char c : pattern) {
    if (c == '"') quoted = !quoted;
    out += !quoted && (c == 'n' || c == 'N') ? 'm' : c;
  }
  return out;
}

class SheetWriter {
 public:
  SheetWriter(xls::Workbook& book, const TGridViewRows& rows, const std::string& baseName, const std::string& unitCode,
              bool native)
      : book_(book), rows_(rows), baseName_(baseName), unitCode_(unitCode), native_(native) {
    xls::Style caption;
    caption.font.bold = true;
    caption.hAlign = xls::HAlign::Center;
    captionStyle_ = book_.AddStyle(caption);
    xls::Style group;
    group.font.bold = true;
    groupStyle_ = book_.AddStyle(group);
    xls::Style text;
    textStyle_ = book_.AddStyle(text);
  }

  // The first sheet, with its unit line and captions, before any row: a
  // view without rows still shows its captions.
  void Start() {
    if (!sheet_) NewSheet();
  }

  void Write(const TGridViewRow& row) {
    if (!sheet_ || next_ >= xls::biff::kMaxRows) NewSheet();
    const uint32_t r = next_++;
    if (row.Kind == TGridRowKind::Group) {
      sheet_->SetText(r, 0, row.Text, groupStyle_);
      if (rows_.Columns().size() > 1) sheet_->Merge({r, r, 0, static_cast<uint32_t>(rows_.Columns().size() - 1)});
      return;
    }
    const bool summary = row.Kind != TGridRowKind::Data;
    for (size_t c = 0; c < row.Cells.size(); ++c) {
      const TGridViewCell& cell = row.Cells[c];
      const auto col = static_cast<uint32_t>(c);
      if (native_ && cell.Value.kind() == Variant::Kind::Boolean) {
        // A boolean's number would be Delphi's -1 for true.
        sheet_->Set(r, col, xls::Value(cell.Value.AsBoolean()), summary ? groupStyle_ : textStyle_);
      } else if (native_ && !cell.Value.IsNull() && cell.Value.kind() != Variant::Kind::Text) {
        const bool date = cell.Value.kind() == Variant::Kind::DateTime;
        sheet_->SetNumber(r, col, cell.Value.ToNumber(), NumberStyle(date ? ExcelDateFormat(cell.Format) : cell.Format, summary));
      } else if (!cell.Text.empty()) {
        sheet_->SetText(r, col, cell.Text, summary ? groupStyle_ : textStyle_);
      }
    }
  }

 private:
  void NewSheet() {
    ++sheetNo_;
    std::string name = sheetNo_ == 1 ? baseName_ : CutUnits(baseName_, 24) + " (" + std::to_string(sheetNo_) + ")";
    sheet_ = &book_.AddSheet(name);
    next_ = 0;
    const auto& cols = rows_.Columns();
    if (!unitCode_.empty()) {
      sheet_->SetText(next_, 0, unitCode_, groupStyle_);
      if (cols.size() > 1) sheet_->Merge({next_, next_, 0, static_cast<uint32_t>(cols.size() - 1)});
      ++next_;
    }
    for (size_t c = 0; c < cols.size(); ++c) {
      sheet_->SetText(next_, static_cast<uint32_t>(c), cols[c].Caption, captionStyle_);
      sheet_->SetColumnWidth(static_cast<uint32_t>(c), WidthChars(cols[c].Width));
    }
    ++next_;
  }

  uint16_t NumberStyle(const std::string& format, bool bold) {
    auto key = std::make_pair(format, bold);
    auto it = numberStyles_.find(key);
    if (it != numberStyles_.end()) return it->second;
    xls::Style s;
    s.numFormat = format.empty() ? "General" : format;
    s.font.bold = bold;
    return numberStyles_[key] = book_.AddStyle(s);
  }

  xls::Workbook& book_;
  const TGridViewRows& rows_;
  std::string baseName_, unitCode_;
  bool native_;
  xls::Sheet* sheet_ = nullptr;
  uint32_t next_ = 0;
  int sheetNo_ = 0;
  uint16_t captionStyle_, groupStyle_, textStyle_;
  std::map<std::pair<std::string, bool>, uint16_t> numberStyles_;
};

std::string SheetBaseName(TcxGrid* grid) {
  std::string name = grid->ActiveLevel() ? grid->ActiveLevel()->Caption : std::string();
  std::string clean;
  for (char c : name)
    if (std::string_view("[]:*?/\\").find(c) == std::string_view::npos) clean += c;
  while (!clean.empty() && clean.front() == '\'') clean.erase(clean.begin());
  while (!clean.empty() && clean.back() == '\'') clean.pop_back();
  // Sheet names hold at most 31 characters, and later sheets add " (n)".
  clean = CutUnits(clean, 28);
  return clean.empty() ? "Sheet1" : clean;
}

}  // namespace

void ExportGrid4ToExcel(const std::string& fileName, TcxGrid* grid, bool expand, bool saveAll, bool useNativeFormat,
                        const std::string& unitCode, const std::string& ext, bool openAfterExport) {
  if (!grid) throw EPlatformError("没有要导出的表格");
  auto* view = dynamic_cast<TcxCustomGridTableView*>(grid->ActiveView());
  if (!view) throw EPlatformError("表格没有可导出的表格视图");
  if (openAfterExport) throw EPlatformError("此平台不能在导出后打开文件");

  std::string target = fileName;
  if (!ext.empty() && std::filesystem::path(target).extension().empty()) target += "." + ext;

  TcxDataController& dc = *view->DataController();
  // Expanding for the export leaves the screen as the user had it.
  std::vector<bool> expanded;
  if (expand) {
    for (int g = 0; g < dc.GroupCount(); ++g) expanded.push_back(dc.GroupExpanded(g));
    dc.FullExpand();
  }
  struct Restore {
    TcxDataController& dc;
    std::vector<bool>& state;
    ~Restore() {
      for (size_t g = 0; g < state.size(); ++g) dc.SetGroupExpanded(static_cast<int>(g), state[g]);
    }
  } restore{dc, expanded};

  xls::Workbook book;
  TGridViewRows rows(*view);
  SheetWriter writer(book, rows, SheetBaseName(grid), unitCode, useNativeFormat);
  TGridViewRow row;
  writer.Start();
  const int focused = dc.GetFocusedRecordIndex();
  for (int i = 0; i < rows.Count(); ++i) {
    rows.Get(i, row);
    if (!saveAll && row.Kind == TGridRowKind::Data && row.Record != focused) continue;
    writer.Write(row);
  }
  xls::SaveWorkbook(book, target);
}

}  // namespace vcl
