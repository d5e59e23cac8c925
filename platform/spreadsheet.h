// The spreadsheet book: pages of cells with values, formulas and styles,
// loaded from and saved to .xls workbooks, recalculated on demand.
#pragma once
#include <memory>
#include <string>

#include "platform/controls.h"
#include "platform/variant.h"

namespace xls {
class Workbook;
}

namespace vcl {

class TcxSpreadSheetBook;
class TcxSSBookSheet;

// The style of one cell (or the book's default style).
class TcxSSCellStyle {
 public:
  bool WordBreak() const;
  void SetWordBreak(bool on);

 private:
  friend class TcxSSCellObject;
  friend class TcxSpreadSheetBook;
  TcxSSCellStyle(TcxSpreadSheetBook& book, int page, int col, int row) : book_(book), page_(page), col_(col), row_(row) {}
  TcxSpreadSheetBook& book_;
  int page_, col_, row_;  // page -1: the default style
};

// A cell taken from a page; the caller releases it (delete).
class TcxSSCellObject {
 public:
  ~TcxSSCellObject();
  TcxSSCellStyle* GetStyle() { return &style_; }
  int Col() const { return col_; }
  int Row() const { return row_; }

 private:
  friend class TcxSSBookSheet;
  TcxSSCellObject(TcxSpreadSheetBook& book, int page, int col, int row);
  TcxSpreadSheetBook& book_;
  int col_, row_;
  TcxSSCellStyle style_;
};

// A page's cell storage.
class TcxSSDataStorage {
 public:
  // Sets a cell from text. asString: store the text as it is; otherwise, with
  // analyze, "=…" becomes a formula and text that reads as a number a number.
  void SetCellTextEx(int col, int row, const std::string& text, bool asString, bool analyze);

 private:
  friend class TcxSSBookSheet;
  explicit TcxSSDataStorage(TcxSSBookSheet& sheet) : sheet_(sheet) {}
  TcxSSBookSheet& sheet_;
};

class TcxSSBookSheet {
 public:
  const std::string& Caption() const;
  // Columns and rows count from 0.
  TcxSSCellObject* GetCellObject(int col, int row);
  TcxSSDataStorage* DataStorage() { return &storage_; }
  // The cell's value (a formula's computed value) and its formula text
  // ("=…", empty when it holds none).
  Variant CellValue(int col, int row) const;
  std::string CellFormula(int col, int row) const;
  std::string CellText(int col, int row) const;
  // Used range: -1 when the page is empty.
  int LastCol() const;
  int LastRow() const;

 private:
  friend class TcxSpreadSheetBook;
  TcxSSBookSheet(TcxSpreadSheetBook& book, int index) : book_(book), index_(index), storage_(*this) {}
  TcxSpreadSheetBook& book_;
  int index_;
  TcxSSDataStorage storage_;
  friend class TcxSSDataStorage;
};

class TcxSpreadSheetBook : public TWinControl {
 public:
  explicit TcxSpreadSheetBook(TComponent* owner = nullptr);
  ~TcxSpreadSheetBook() override;

  int PageCount() const;
  TcxSSBookSheet* GetPage(int index);
  TcxSSBookSheet* AddPage(const std::string& caption);
  TcxSSCellStyle* GetDefaultStyle();

  void BeginUpdate();
  void EndUpdate();
  bool AutoRecalc() const { return autoRecalc_; }
  void SetAutoRecalc(bool on);
  void Recalc();

  // Throws EPlatformError with a clear message for a missing, unreadable or
  // damaged file; the book keeps what it held.
  void LoadFromFile(const std::string& path);
  // Written atomically: a failed save leaves the earlier file as it was.
  void SaveToFile(const std::string& path);

  xls::Workbook& Workbook();
  const xls::Workbook& Workbook() const;
  void Changed();  // a cell changed: recalculates when automatic and not updating

 private:
  std::unique_ptr<xls::Workbook> book_;
  std::vector<std::unique_ptr<TcxSSBookSheet>> pages_;
  std::unique_ptr<TcxSSCellStyle> defaultStyle_;
  bool autoRecalc_ = true;
  int updateDepth_ = 0;
  bool dirty_ = false;
  void SyncPages();
};

}  // namespace vcl
