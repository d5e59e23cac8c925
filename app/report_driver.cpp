#include "app/report_driver.h"

#include <stdexcept>

#include "platform/dataset.h"
#include "platform/editors.h"
#include "platform/grid.h"
#include "report/WorkWindow.h"

namespace app {

std::string LoggedReason(const std::string& line) {
  const size_t first = line.find('|');
  const size_t second = first == std::string::npos ? first : line.find('|', first + 1);
  return second == std::string::npos ? line : line.substr(second + 1);
}

namespace {

template <class T>
T* Part(TDllWindowOperations& w, const char* name) {
  auto* c = dynamic_cast<T*>(w.FindComponent(name));
  if (!c) throw std::runtime_error(std::string("the report window has no ") + name);
  return c;
}

}  // namespace

ReportDriver::ReportDriver(TDllWindowOperations& window, vcl::TApplication& application)
    : window_(&window),
      application_(&application),
      from_(Part<vcl::TcxDateEdit>(window, "DP_SaleDate_S")),
      to_(Part<vcl::TcxDateEdit>(window, "DP_SaleDate_E")),
      run_(Part<vcl::TButton>(window, "Button1")),
      search_(Part<vcl::TcxPopupEdit>(window, "cxPopupEdit_Group")),
      picked_(Part<vcl::TcxTextEdit>(window, "cxTxtEdit_Select")),
      list_(Part<vcl::TcxGridDBTableView>(window, "GTableCombo")),
      result_(Part<vcl::TcxGridTableView>(window, "TableStat")) {}

// The pick's code is the report window's own member, beside its
// components: the host reaches it through the window's class, which it is
// built with from the same sources (the components checked to be the
// class's own first).
namespace {
TWorkWindowForm* ReportWindow(TDllWindowOperations& window, vcl::TcxTextEdit* picked) {
  auto* report = static_cast<TWorkWindowForm*>(&window);
  return report->cxTxtEdit_Select == picked ? report : nullptr;
}
}  // namespace

AgencyPick ReportDriver::Pick() const {
  TWorkWindowForm* report = ReportWindow(*window_, picked_);
  return report ? AgencyPick{report->SelectedClientCode, picked_->Text()} : AgencyPick{};
}

void ReportDriver::SetPick(const AgencyPick& pick) {
  TWorkWindowForm* report = ReportWindow(*window_, picked_);
  if (!report) return;
  picked_->SetText(pick.code.empty() ? std::string() : pick.name);
  report->SelectedClientCode = pick.code;
}

void ReportDriver::SetPeriod(vcl::TDateTime from, vcl::TDateTime to) {
  from_->SetDate(from);
  to_->SetDate(to);
}

void ReportDriver::Run() {
  vcl::TButton* button = run_;
  application_->Dispatch([button] { button->Click(); });
}

void ReportDriver::OpenAgencyList(const std::string& text) {
  search_->SetText(text);
  vcl::TcxPopupEdit* search = search_;
  application_->Dispatch([search] { search->DropDown(); });
}

int ReportDriver::ListedAgencies() const { return list_->DataController()->RecordCount(); }

std::string ReportDriver::ListedField(int row, const char* field) const {
  vcl::TDataSet* ds = list_->DataController()->DataSet();
  vcl::TField* f = ds ? ds->FindField(field) : nullptr;
  return f ? ds->Cell(f->FieldNo(), row).ToText() : std::string();
}

void ReportDriver::PickAgency(int row) {
  vcl::TcxGridDBTableView* list = list_;
  application_->Dispatch([list, row] {
    list->DataController()->ChangeFocusedRecordIndex(row);
    list->CellClick(row, list->GetColumn(0));
  });
}

}  // namespace app
