#include "framework/DllWindow.h"

#include <exception>

#include "cell/CELL50Lib_TLB.h"
#include "framework/FindWindow.h"
#include "framework/HostAccess.h"
#include "platform/editors.h"
#include "platform/grid.h"
#include "platform/gridexport.h"
#include "platform/pagecontrol.h"
#include "platform/spreadsheet.h"
#include "platform/styles.h"
#include "platform/text.h"
#include "platform/treelist.h"

using namespace vcl;

namespace {

void WriteLog(const std::string& text) {
  auto log = HostLog();
  log->WriteLog(text.c_str(), 0);
}

// A failed operation in the host's log, in the shape the host reads back:
// "Operation|description|reason".
void LogFailure(const char* operation, const char* description, const std::exception& e) {
  WriteLog(std::string(operation) + "|" + description + "|" + e.what());
}

bool IsContainer(const TComponent* c) { return IsExactly<TcxTabSheet>(c) || Is<TForm>(c) || Is<TFrame>(c); }

bool IsDataView(const TComponent* c) {
  if (IsExactly<TcxGrid>(c)) {
    TcxCustomGridView* v = static_cast<const TcxGrid*>(c)->ActiveView();
    return v && Is<TcxGridBandedTableView>(v);
  }
  return IsExactly<TcxSpreadSheetBook>(c) || IsExactly<TCell>(c);
}

// Both dialogs offer the newer workbook second. In the save dialog the
// filter chosen is the format a grid is written in; a book's load tells the
// formats apart by content.
constexpr const char* kWorkbookFilter = "Mircrosoft Excel工作簿(*.xls)|*.xls|Excel 工作簿(*.xlsx)|*.xlsx";
constexpr int kXlsxFilterIndex = 2;

}  // namespace

TDllWindowForm::TDllWindowForm(TComponent* owner) : TDllWindowOperations(owner) {
  SetCaption("DllWindowForm");
  SetBounds(0, 0, 671, 422);
  SetColor(clBtnFace);
  Font().Name = "宋体";
  Font().Height = -12;
  Font().Charset = GB2312_CHARSET;
  SetPosition(TPosition::poScreenCenter);
  OnCreate = [this](TObject* s) { FormCreate(s); };

  dxBarToolBar = new TdxBarManager(this);
  dxBarToolBar->SetName("dxBarToolBar");
  dxBarToolBar->AllowCallFromAnotherForm = true;
  dxBarToolBar->AlwaysMerge = true;
  dxBarToolBar->Style = TdxBarManagerStyle::bmsOffice11;
  dxBarToolBar->UseSystemFont = true;
  dxBarToolBar->Font.Name = "宋体";
  dxBarToolBar->Font.Height = -12;
  dxBarToolBar->Categories = {{"Default", true}};
  dxBarToolBar->DockControlHeights[0] = 0;
  dxBarToolBar->DockControlHeights[1] = 0;
  dxBarToolBar->DockControlHeights[2] = 26;
  dxBarToolBar->DockControlHeights[3] = 0;
  TdxBar& bar = dxBarToolBar->AddBar();
  bar.Caption = "插件工具栏";
  bar.Name = "dxToolBar";
  bar.DockingStyle = bar.DockedDockingStyle = TdxBarDockingStyle::dsTop;
  bar.DockedLeft = bar.DockedTop = bar.Row = 0;
  bar.OneOnRow = true;
  bar.WholeRow = false;
  bar.ShowMark = false;
  bar.UseOwnFont = false;
  bar.Visible = true;
  bar.FloatLeft = 404;
  bar.FloatTop = 232;
  bar.FloatClientWidth = 23;
  bar.FloatClientHeight = 22;
}

// The preview timer has no owner; DoneWindow frees it. A window destroyed
// without DoneWindow still must not leak it.
TDllWindowForm::~TDllWindowForm() { FreeAndNil(previewTimer_); }

void TDllWindowForm::FormCreate(TObject*) {}

// ---- the modified marker and the plain operations ----

void TDllWindowForm::SetModified(bool value) {
  modified_ = value;
  const std::string caption = Caption();
  // Not docked: only the marker is kept; there is no caption to mark.
  if (TWinControl* site = HostDockSite()) site->SetCaption(value ? caption + "*" : caption);
}

bool TDllWindowForm::GetModified() { return modified_; }
void TDllWindowForm::SetAuxValue(uint16_t value) { auxValue_ = value; }
uint16_t TDllWindowForm::GetAuxValue() { return auxValue_; }
void TDllWindowForm::Hook1() {}
bool TDllWindowForm::Hook2() { return false; }
void TDllWindowForm::Hook3() {}
void TDllWindowForm::Hook4() {}

bool TDllWindowForm::SaveData() {
  Application->MessageBox("开发人员请注意，SaveData方法需要重载！", "提示", MB_ICONINFORMATION);
  return false;
}

void TDllWindowForm::InitWindow() {
  // A second InitWindow replaces the earlier timer rather than leaking it.
  FreeAndNil(previewTimer_);
  previewTimer_ = new TTimer(nullptr);
  previewTimer_->SetEnabled(false);
  previewTimer_->SetInterval(1);
  previewTimer_->OnTimer = [this](TObject* s) { PreviewTimerTimer(s); };
  ApplyLookAndFeel(this);
}

void TDllWindowForm::DoneWindow() { FreeAndNil(previewTimer_); }

void TDllWindowForm::PreviewTimerTimer(TObject*) {
  const std::string title = "打印预览";
  HWND w = FindWindowA(nullptr, title);
  if (w == 0) return;
  SetWindowTextA(w, title);
  if (previewTimer_) previewTimer_->SetEnabled(false);
}

// ---- data-view discovery ----

TComponent* TDllWindowForm::FindDataView(TComponent* container) const {
  if (!IsContainer(container)) return nullptr;
  const int count = container->ComponentCount();
  for (int i = 0; i < count; ++i) {
    TComponent* c = container->Components(i);
    if (IsContainer(c)) {
      if (TComponent* v = FindDataView(c)) return v;
    } else if (IsDataView(c)) {
      return c;
    }
  }
  return nullptr;
}

void TDllWindowForm::WalkDataViews(const std::function<bool(TComponent*)>& step) {
  const int count = ComponentCount();
  for (int i = 0; i < count; ++i) {
    TComponent* c = Components(i);
    if (step(FindDataView(c))) return;
    if (step(c)) return;
  }
}

// ---- print and preview ----

void TDllWindowForm::RunCellPrint(TCell* cell, bool preview) {
  // Without InitWindow there is no timer; the Cell call still runs, only the
  // preview window's title is not looked after.
  if (previewTimer_) previewTimer_->SetEnabled(true);
  try {
    int32_t sheet = cell->CurrentSheetIndex();
    if (preview)
      cell->PreviewSheetPages(1, sheet);
    else
      cell->PrintSheetPages(1, sheet);
  } catch (...) {
    if (previewTimer_) previewTimer_->SetEnabled(false);
    throw;
  }
  if (previewTimer_) previewTimer_->SetEnabled(false);
}

bool TDllWindowForm::PrintOrPreview(TComponent* c, bool preview) {
  if (!c) return false;
  if (IsExactly<TcxGrid>(c) || IsExactly<TcxSpreadSheetBook>(c)) {
    if (Excluded(c)) return false;
    auto printer = HostPrinter();
    if (preview)
      printer->PreviewReport(c, 0, UnitCode.c_str(), "FormName");
    else
      printer->PrintReport(c, 0, UnitCode.c_str(), "FormName");
    return true;
  }
  if (IsExactly<TCell>(c)) {
    if (Excluded(c)) return false;
    if (Printer()->Printers().empty()) return false;
    RunCellPrint(static_cast<TCell*>(c), preview);
    return true;
  }
  return false;
}

bool TDllWindowForm::PrintComponent(TComponent* c) { return PrintOrPreview(c, false); }
bool TDllWindowForm::PreviewComponent(TComponent* c) { return PrintOrPreview(c, true); }

void TDllWindowForm::Print() {
  try {
    WalkDataViews([this](TComponent* c) { return PrintComponent(c); });
  } catch (const std::exception& e) {
    LogFailure("PrintPreview", "执行打印预览PrintPreview发生异常错误", e);
  }
}

void TDllWindowForm::PrintPreview() {
  try {
    WalkDataViews([this](TComponent* c) { return PreviewComponent(c); });
  } catch (const std::exception& e) {
    LogFailure("PrintPreview", "执行打印预览PrintPreview发生异常错误", e);
  }
}

// ---- export ----

namespace {

// The proposed file name: the caption of the grid's active level.
std::string GridFileName(TcxGrid* grid) {
  TcxGridLevel* level = grid->ActiveLevel();
  return level ? level->Caption : std::string();
}

}  // namespace

void TDllWindowForm::ExportCell(TCell* cell, const std::string& fileName) {
  WaitMessage wait("正在导出Excel文件...");
  cell->SaveExcelCopy(fileName);
  Owned<TcxSpreadSheetBook> book(new TcxSpreadSheetBook(nullptr));
  book->LoadFromFile(fileName);
  book->SetAutoRecalc(false);
  book->BeginUpdate();
  try {
    wait.Show("正在设置Excel公式...");
    const int32_t sheets = cell->SheetTotal();
    for (int32_t s = 0; s < sheets; ++s) {
      const int32_t cols = cell->ColumnTotal(s);
      for (int32_t c = 1; c <= cols; ++c) {
        const int32_t rows = cell->RowTotal(s);
        for (int32_t r = 1; r <= rows; ++r) {
          std::unique_ptr<TcxSSCellObject> obj(book->GetPage(s)->GetCellObject(c - 1, r - 1));
          obj->GetStyle()->SetWordBreak(true);
          obj.reset();
          if (cell->FormulaFlag(c, r, s) > 0) {
            std::string text = "=" + cell->FormulaText(c, r, s);
            book->GetPage(s)->DataStorage()->SetCellTextEx(c - 1, r - 1, text, false, true);
          }
        }
      }
    }
    book->GetDefaultStyle()->SetWordBreak(true);
  } catch (...) {
    book->EndUpdate();
    book->Recalc();
    throw;
  }
  book->EndUpdate();
  book->Recalc();
  book->SetAutoRecalc(true);
  book->SaveToFile(fileName);
}

bool TDllWindowForm::ExportComponent(TComponent* c, TSaveDialog& dialog) {
  if (!c) return false;
  if (IsExactly<TcxGrid>(c)) {
    if (Excluded(c)) return false;
    auto* grid = static_cast<TcxGrid*>(c);
    dialog.FileName = GridFileName(grid);
    if (dialog.Execute() && !dialog.FileName.empty())
      ExportGrid4ToExcel(dialog.FileName, grid, true, true, true, UnitCode,
                         dialog.FilterIndex == kXlsxFilterIndex ? "xlsx" : "xls", false);
    return true;
  }
  if (IsExactly<TcxSpreadSheetBook>(c)) {
    if (Excluded(c)) return false;
    if (dialog.Execute() && !dialog.FileName.empty()) static_cast<TcxSpreadSheetBook*>(c)->SaveToFile(dialog.FileName);
    return true;
  }
  if (IsExactly<TCell>(c)) {
    if (Excluded(c)) return false;
    if (dialog.Execute() && !dialog.FileName.empty()) ExportCell(static_cast<TCell*>(c), dialog.FileName);
    return true;
  }
  return false;
}

bool TDllWindowForm::SaveToExcel() {
  bool result = false;
  Owned<TSaveDialog> dialog(new TSaveDialog(nullptr));
  dialog->DefaultExt = "xls";
  dialog->Title = "另存为Excel";
  dialog->Filter = kWorkbookFilter;
  try {
    WalkDataViews([&](TComponent* c) { return ExportComponent(c, *dialog); });
    result = true;
  } catch (const std::exception& e) {
    LogFailure("SaveToExcel", "导出Excel数据发生异常错误", e);
  }
  return result;
}

// ---- import ----

bool TDllWindowForm::ImportData() {
  bool result = false;
  Owned<TOpenDialog> dialog(new TOpenDialog(nullptr));
  dialog->Title = "导入Excel";
  dialog->Filter = kWorkbookFilter;
  try {
    const int count = ComponentCount();
    for (int i = 0; i < count; ++i) {
      TComponent* c = Components(i);
      if (!IsExactly<TcxSpreadSheetBook>(c)) continue;
      if (!dialog->Execute()) continue;
      if (Trim(dialog->FileName).empty()) continue;
      if (Excluded(c)) continue;
      static_cast<TcxSpreadSheetBook*>(c)->LoadFromFile(dialog->FileName);
      break;
    }
    result = true;
  } catch (const std::exception& e) {
    LogFailure("ImportData", "导入Excel数据发生异常错误", e);
  }
  return result;
}

// ---- find ----

void TDllWindowForm::Find() { WalkDataViews(SearchView); }

// ---- look and feel ----

namespace {

void SetSheet(TcxViewStyles& styles, int index) {
  auto main = HostMain();
  styles.StyleSheet = main->GetStyleRepository()->GetStyleSheet(index);
}

void SetGatedSheet(TcxViewStyles& styles, int index) {
  int32_t enabled;
  {
    auto db = HostDb();
    enabled = db->StyleSheetsEnabled();
  }
  if (enabled != 0) SetSheet(styles, index);
}

template <class T>
bool Focused(TComponent* c) {
  if (!IsExactly<T>(c)) return false;
  static_cast<T*>(c)->StyleFocused.Color = clInfoBk;
  return true;
}

}  // namespace

void ApplyLookAndFeel(TComponent* component) {
  if (!component) return;
  const int count = component->ComponentCount();
  for (int i = 0; i < count; ++i) {
    TComponent* c = component->Components(i);
    if (IsExactly<TcxGridBandedTableView>(c))
      SetGatedSheet(static_cast<TcxGridBandedTableView*>(c)->Styles, 2);
    else if (IsExactly<TcxGridTableView>(c))
      SetGatedSheet(static_cast<TcxGridTableView*>(c)->Styles, 0);
    else if (IsExactly<TcxTreeList>(c))
      SetGatedSheet(static_cast<TcxTreeList*>(c)->Styles, 1);
    else if (IsExactly<TcxDBVerticalGrid>(c))
      SetSheet(static_cast<TcxDBVerticalGrid*>(c)->Styles, 3);
    else if (IsExactly<TcxVerticalGrid>(c))
      SetSheet(static_cast<TcxVerticalGrid*>(c)->Styles, 3);
    else if (Focused<TcxTextEdit>(c) || Focused<TcxButtonEdit>(c) || Focused<TcxImageComboBox>(c) ||
             Focused<TcxSpinEdit>(c) || Focused<TcxCurrencyEdit>(c) || Focused<TcxMemo>(c) ||
             Focused<TcxMaskEdit>(c) || Focused<TcxPopupEdit>(c))
      ;
    else if (Is<TFrame>(c))
      ApplyLookAndFeel(c);
    else if (IsExactly<TcxTabSheet>(c))
      ApplyLookAndFeel(c);
    else if (Is<TForm>(c))
      ApplyLookAndFeel(c);
  }
}
