// The report window as the host drives it for a user, the same for the
// command line and the desktop: its components by name, the sale-date
// range, the agency picker, the 统计 button and the result grid; the
// reading of the lines it logs.
#pragma once
#include <string>

#include "framework/OperationTable.h"
#include "platform/application.h"
#include "platform/datetime.h"

namespace vcl {
class TButton;
class TcxDateEdit;
class TcxGridDBTableView;
class TcxGridTableView;
class TcxPopupEdit;
class TcxTextEdit;
}  // namespace vcl

namespace app {

// The reason a logged failure gives: its lines read
// "Operation|description|reason"; a line of another shape is its own reason.
std::string LoggedReason(const std::string& line);

// The agency the report is restricted to: its code and the name the
// window shows; an empty code is every agency.
struct AgencyPick {
  std::string code, name;
};

class ReportDriver {
 public:
  // Throws std::runtime_error naming a component the window lacks.
  ReportDriver(TDllWindowOperations& window, vcl::TApplication& application);

  TDllWindowOperations& Window() const { return *window_; }
  vcl::TcxDateEdit& From() const { return *from_; }
  vcl::TcxDateEdit& To() const { return *to_; }
  vcl::TButton& RunButton() const { return *run_; }
  vcl::TcxPopupEdit& AgencySearch() const { return *search_; }
  // The disabled edit that shows the agency picked.
  vcl::TcxTextEdit& AgencyPicked() const { return *picked_; }
  vcl::TcxGridDBTableView& AgencyList() const { return *list_; }
  vcl::TcxGridTableView& Result() const { return *result_; }

  void SetPeriod(vcl::TDateTime from, vcl::TDateTime to);
  // Presses 统计, through the application as a click would come.
  void Run();

  // The picker as a user works it: the text typed into the search and its
  // list opened; the agencies listed, a field of one, one picked.
  void OpenAgencyList(const std::string& text);
  int ListedAgencies() const;
  std::string ListedField(int row, const char* field) const;
  void PickAgency(int row);
  // The pick as it stands, and a pick made earlier set again as the list
  // sets it (a remembered one), without opening the list.
  AgencyPick Pick() const;
  void SetPick(const AgencyPick& pick);

 private:
  TDllWindowOperations* window_;
  vcl::TApplication* application_;
  vcl::TcxDateEdit* from_;
  vcl::TcxDateEdit* to_;
  vcl::TButton* run_;
  vcl::TcxPopupEdit* search_;
  vcl::TcxTextEdit* picked_;
  vcl::TcxGridDBTableView* list_;
  vcl::TcxGridTableView* result_;
};

}  // namespace app
