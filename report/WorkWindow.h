// The combo sale detail report window: a filter bar (travel agency,
// sale-date range, the statistics button), the result grid grouped by
// agency with sums, and the hidden agency lookup list.
#pragma once
#include <string>

#include "framework/DllWindow.h"
#include "platform/dataset.h"
#include "platform/editors.h"
#include "platform/grid.h"
#include "platform/pagecontrol.h"

class TWorkWindowForm : public TDllWindowForm {
 public:
  explicit TWorkWindowForm(vcl::TComponent* owner = nullptr);
  ~TWorkWindowForm() override;

  void InitWindow() override;
  void DoneWindow() override;

  // Handlers bound by the layout.
  void FormClose(vcl::TObject* sender, vcl::TCloseAction& action);
  void Button1Click(vcl::TObject* sender);
  void cxPopupEdit_GroupPropertiesInitPopup(vcl::TObject* sender);
  void cxPopupEdit_GroupKeyPress(vcl::TObject* sender, char32_t& key);
  void cxPopupEdit_GroupClick(vcl::TObject* sender);
  void cxPopupEdit_GroupPropertiesChange(vcl::TObject* sender);
  void GTableComboCellClick(vcl::TcxCustomGridTableView* sender, const vcl::TcxCellClick& click);
  void GTableComboKeyDown(vcl::TObject* sender, int& key, unsigned shift);
  void GTableComboKeyUp(vcl::TObject* sender, int& key, unsigned shift);

  // Copies every row of an open dataset into TableStat. A fill that fails
  // leaves the grid empty, logs the failure and tells the user; nothing
  // gets out to the caller.
  void FillGrid(vcl::TDataSet* dataSet);
  // Looks agencies up with the search text and shows them in the list.
  void LoadClientList();

  std::string QueryText;
  std::string SelectedClientCode;

  // Components, in the order of the layout.
  vcl::TPanel* Panel2;
  vcl::TcxTabControl* cxTabControl1;
  vcl::TLabel* Label4;
  vcl::TcxPopupEdit* cxPopupEdit_Group;
  vcl::TcxTextEdit* cxTxtEdit_Select;
  vcl::TLabel* Label1;
  vcl::TcxDateEdit* DP_SaleDate_S;
  vcl::TLabel* Label3;
  vcl::TcxDateEdit* DP_SaleDate_E;
  vcl::TButton* Button1;
  vcl::TcxGrid* cxGrid;
  vcl::TcxGridTableView* TableStat;
  vcl::TcxGridColumn* ColClientName;
  vcl::TcxGridColumn* ColTradeDate;
  vcl::TcxGridColumn* ColSaleModel;
  vcl::TcxGridColumn* ColTicketModelGroupName;
  vcl::TcxGridColumn* ColTicketModelName;
  vcl::TcxGridColumn* ColTicketModelKind;
  vcl::TcxGridColumn* ColTicketModelPrice;
  vcl::TcxGridColumn* ColPaySum;
  vcl::TcxGridColumn* ColTicketCount;
  vcl::TcxGridColumn* ColPayTypeName;
  vcl::TcxGridColumn* ColAreaName;
  vcl::TcxGridColumn* ColOptorCode;
  vcl::TcxGridColumn* ColDragoMan;
  vcl::TcxGridColumn* ColDragoManNO;
  vcl::TcxGridLevel* LevelSata;
  vcl::TcxGrid* cxGrid1;
  vcl::TcxGridDBTableView* GTableCombo;
  vcl::TcxGridDBColumn* ColClientCode;
  vcl::TcxGridDBColumn* cxGridDBColumn1;
  vcl::TcxGridDBColumn* ColClientPYName;
  vcl::TcxGridLevel* GlevelCombo;
  vcl::TClientDataSet* CdsOwnList;  // the window's own empty agency list
  vcl::TField* Cds_CltListID;
  vcl::TField* Cds_CltListClientCode;
  vcl::TField* Cds_CltListClientFullName;
  vcl::TField* Cds_CltListClientShortName;
  vcl::TField* Cds_CltListPYCode;
  vcl::TField* Cds_CltListAllowPayType;
  vcl::TField* Cds_CltListClientType;
  vcl::TDataSource* Ds_CltList;

  // The dataset the lookup list shows: at first the window's own empty
  // client dataset, after each lookup the dataset that lookup returned
  // (owned by the window until the next lookup replaces it).
  vcl::TDataSet* Cds_CltList;

 private:
  void BuildLayout();
  void Pick();
  void ClearChoice();
  // 统计's checks of the filter bar; false when one said what is wrong.
  bool DatesReadable();
  bool AgencyPickedOrNone();
  vcl::Owned<vcl::TDataSet> lookupResult_;
  bool openingList_ = false;
};
