#include "report/WorkWindow.h"

#include <memory>

#include "framework/HostAccess.h"
#include "platform/text.h"
#include "report/Queries.h"

using namespace vcl;

namespace {

// The view's column with the designer's name and width (0: the default).
TcxGridColumn* AddColumn(TcxGridTableView* view, const char* name, const char* caption, int width, const char* valueType) {
  TcxGridColumn* c = view->CreateColumn(caption, valueType);
  c->SetName(name);
  if (width > 0) c->SetWidth(width);
  return c;
}

TcxGridDBColumn* AddDBColumn(TcxGridDBTableView* view, const char* name, const char* caption, const char* field, int width) {
  auto* c = static_cast<TcxGridDBColumn*>(view->CreateColumn(caption));
  c->SetName(name);
  c->DataBinding.FieldName = field;
  c->SetWidth(width);
  return c;
}

TField* AddField(TWorkWindowForm* form, TClientDataSet* cds, const char* name, const char* field, TFieldType type, int size) {
  auto* f = new TField(form);
  f->SetName(name);
  f->SetFieldName(field);
  f->SetDataType(type);
  f->SetSize(size);
  f->SetDataSet(cds);
  cds->FieldDefs().push_back({field, type, size});
  return f;
}

TFont SongTi(int height) {
  TFont f;
  f.Name = "宋体";
  f.Height = height;
  f.Charset = GB2312_CHARSET;
  return f;
}

}  // namespace

TWorkWindowForm::TWorkWindowForm(TComponent* owner) : TDllWindowForm(owner) { BuildLayout(); }

TWorkWindowForm::~TWorkWindowForm() {
  // The last lookup result goes with the window (reset empties the member
  // before the dataset goes).
  lookupResult_.reset();
}

// One block per component, in creation order: walks over the window's
// components follow this order.
void TWorkWindowForm::BuildLayout() {
  SetName("WorkWindowForm");
  SetCaption("WorkWindowForm");
  SetBounds(0, 0, 734, 382);
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };

  TdxBar& bar = dxBarToolBar->Bars(0);
  bar.Caption = "工具栏";
  bar.DockingStyle = bar.DockedDockingStyle = TdxBarDockingStyle::dsTop;
  bar.WholeRow = true;
  bar.ItemLinks.clear();

  Panel2 = new TPanel(this);
  Panel2->SetName("Panel2");
  Panel2->SetParent(this);
  Panel2->SetBounds(0, 26, 726, 322);
  Panel2->SetAlign(TAlign::alClient);
  Panel2->BevelOuter = TBevelCut::bvNone;

  cxTabControl1 = new TcxTabControl(this);
  cxTabControl1->SetName("cxTabControl1");
  cxTabControl1->SetParent(Panel2);
  cxTabControl1->SetBounds(0, 0, 726, 33);
  cxTabControl1->SetAlign(TAlign::alTop);
  cxTabControl1->LookAndFeel.Kind = TcxLookAndFeelKind::lfOffice11;

  Label4 = new TLabel(this);
  Label4->SetName("Label4");
  Label4->SetParent(cxTabControl1);
  Label4->SetBounds(24, 11, 42, 12);
  Label4->SetCaption("旅行社:");
  Label4->SetTransparent(true);

  cxPopupEdit_Group = new TcxPopupEdit(this);
  cxPopupEdit_Group->SetName("cxPopupEdit_Group");
  cxPopupEdit_Group->SetParent(cxTabControl1);
  cxPopupEdit_Group->SetBounds(72, 7, 97, 21);
  cxPopupEdit_Group->Properties.ImmediatePopup = false;
  cxPopupEdit_Group->Properties.OnInitPopup = [this](TObject* s) { cxPopupEdit_GroupPropertiesInitPopup(s); };
  cxPopupEdit_Group->OnClick = [this](TObject* s) { cxPopupEdit_GroupClick(s); };
  cxPopupEdit_Group->OnKeyPress = [this](TObject* s, char32_t& k) { cxPopupEdit_GroupKeyPress(s, k); };
  cxPopupEdit_Group->OnChange = [this](TObject* s) { cxPopupEdit_GroupPropertiesChange(s); };

  cxTxtEdit_Select = new TcxTextEdit(this);
  cxTxtEdit_Select->SetName("cxTxtEdit_Select");
  cxTxtEdit_Select->SetParent(cxTabControl1);
  cxTxtEdit_Select->SetBounds(170, 7, 159, 21);
  cxTxtEdit_Select->SetEnabled(false);
  // Disabled so that nobody types into it, yet the pick must be readable.
  cxTxtEdit_Select->StyleDisabled.TextColor = clWindowText;

  Label1 = new TLabel(this);
  Label1->SetName("Label1");
  Label1->SetParent(cxTabControl1);
  Label1->SetBounds(344, 11, 30, 12);
  Label1->SetCaption("日期:");
  Label1->SetTransparent(true);

  DP_SaleDate_S = new TcxDateEdit(this);
  DP_SaleDate_S->SetName("DP_SaleDate_S");
  DP_SaleDate_S->SetParent(cxTabControl1);
  DP_SaleDate_S->SetBounds(378, 7, 83, 21);
  DP_SaleDate_S->SetFont(SongTi(-12));

  Label3 = new TLabel(this);
  Label3->SetName("Label3");
  Label3->SetParent(cxTabControl1);
  Label3->SetBounds(461, 10, 14, 14);
  Label3->SetCaption("—");
  Label3->SetFont(SongTi(-14));
  Label3->SetTransparent(true);

  DP_SaleDate_E = new TcxDateEdit(this);
  DP_SaleDate_E->SetName("DP_SaleDate_E");
  DP_SaleDate_E->SetParent(cxTabControl1);
  DP_SaleDate_E->SetBounds(474, 7, 83, 21);
  DP_SaleDate_E->SetFont(SongTi(-12));

  Button1 = new TButton(this);
  Button1->SetName("Button1");
  Button1->SetParent(cxTabControl1);
  Button1->SetBounds(568, 5, 75, 25);
  Button1->SetCaption("统计");
  Button1->OnClick = [this](TObject* s) { Button1Click(s); };
  Button1->Default = true;  // Enter in the date editors runs the report

  cxGrid = new TcxGrid(this);
  cxGrid->SetName("cxGrid");
  cxGrid->SetParent(Panel2);
  cxGrid->SetBounds(0, 33, 726, 289);
  cxGrid->SetAlign(TAlign::alClient);
  cxGrid->LookAndFeel.Kind = TcxLookAndFeelKind::lfOffice11;
  cxGrid->LookAndFeel.NativeStyle = false;

  TableStat = new TcxGridTableView(this);
  TableStat->SetName("TableStat");
  TableStat->OptionsData.Deleting = false;
  TableStat->OptionsData.DeletingConfirmation = false;
  TableStat->OptionsData.Editing = false;
  TableStat->OptionsData.Inserting = false;
  TableStat->OptionsSelection.CellSelect = false;
  TableStat->OptionsView.ColumnAutoWidth = true;
  TableStat->OptionsView.Footer = true;
  TableStat->OptionsView.GroupFooters = TcxCustomGridTableView::TGroupFooters::gfVisibleWhenExpanded;
  TableStat->OptionsView.Indicator = true;

  ColClientName = AddColumn(TableStat, "ColClientName", "旅行社", 0, "String");
  ColClientName->SetVisible(false);
  ColClientName->SetGroupIndex(0);
  ColTradeDate = AddColumn(TableStat, "ColTradeDate", "销售日期", 52, "String");
  ColSaleModel = AddColumn(TableStat, "ColSaleModel", "票分组", 55, "String");
  ColTicketModelGroupName = AddColumn(TableStat, "ColTicketModelGroupName", "票类", 54, "String");
  ColTicketModelName = AddColumn(TableStat, "ColTicketModelName", "票型", 61, "String");
  ColTicketModelKind = AddColumn(TableStat, "ColTicketModelKind", "票种", 59, "String");
  ColTicketModelPrice = AddColumn(TableStat, "ColTicketModelPrice", "单价", 43, "String");
  ColPaySum = AddColumn(TableStat, "ColPaySum", "金额", 48, "Float");
  ColTicketCount = AddColumn(TableStat, "ColTicketCount", "人数", 40, "Integer");
  ColPayTypeName = AddColumn(TableStat, "ColPayTypeName", "支付方式", 53, "String");
  ColAreaName = AddColumn(TableStat, "ColAreaName", "客源地", 60, "String");
  ColOptorCode = AddColumn(TableStat, "ColOptorCode", "售票员", 56, "String");
  ColDragoMan = AddColumn(TableStat, "ColDragoMan", "导游", 55, "String");
  ColDragoManNO = AddColumn(TableStat, "ColDragoManNO", "导游证", 59, "String");

  {
    TcxDataSummary& sum = TableStat->DataController()->Summary();
    using P = TcxSummaryPosition;
    using K = TcxSummaryKind;
    sum.DefaultGroupSummaryItems = {
        {ColTicketCount, K::skSum, "0", P::spFooter},
        {ColPaySum, K::skSum, "0.0", P::spFooter},
        {ColTicketCount, K::skSum, "0人", P::spGroup},
        {ColPaySum, K::skSum, "0.0元", P::spGroup},
    };
    // Thirteen items bound to no column (they show nothing), then the two
    // grand totals.
    sum.FooterSummaryItems.assign(13, TcxSummaryItem{nullptr, K::skSum, "0", P::spFooter});
    sum.FooterSummaryItems.push_back({ColTicketCount, K::skSum, "0", P::spFooter});
    sum.FooterSummaryItems.push_back({ColPaySum, K::skSum, "0.0", P::spFooter});
  }
  // Sums split by payment type (挂账 is what an agency is invoiced for),
  // shown when the host's setting turns the split on.
  TableStat->Report.FooterSplit.Column = ColPayTypeName;

  LevelSata = new TcxGridLevel(this);
  LevelSata->SetName("LevelSata");
  LevelSata->Caption = "组合销售明细表";
  LevelSata->SetGridView(TableStat);
  cxGrid->AddLevel(LevelSata);

  cxGrid1 = new TcxGrid(this);
  cxGrid1->SetName("cxGrid1");
  cxGrid1->SetParent(this);
  cxGrid1->SetBounds(0, 0, 321, 200);
  cxGrid1->SetVisible(false);

  GTableCombo = new TcxGridDBTableView(this);
  GTableCombo->SetName("GTableCombo");
  GTableCombo->OptionsView.ColumnAutoWidth = true;
  GTableCombo->OptionsView.Footer = true;
  GTableCombo->OptionsView.GroupByBox = false;
  GTableCombo->OptionsData.DeletingConfirmation = false;
  GTableCombo->OnKeyDown = [this](TObject* s, int& k, unsigned sh) { GTableComboKeyDown(s, k, sh); };
  GTableCombo->OnKeyUp = [this](TObject* s, int& k, unsigned sh) { GTableComboKeyUp(s, k, sh); };
  GTableCombo->OnCellClick = [this](TcxCustomGridTableView* s, const TcxCellClick& c) { GTableComboCellClick(s, c); };

  ColClientCode = AddDBColumn(GTableCombo, "ColClientCode", "旅行社编码", "ClientCode", 83);
  cxGridDBColumn1 = AddDBColumn(GTableCombo, "cxGridDBColumn1", "旅行社名称", "ClientFullName", 155);
  ColClientPYName = AddDBColumn(GTableCombo, "ColClientPYName", "拼音简称", "PYCode", 81);
  GTableCombo->DataController()->Summary().FooterSummaryItems = {
      {cxGridDBColumn1, TcxSummaryKind::skCount, "0", TcxSummaryPosition::spFooter}};

  GlevelCombo = new TcxGridLevel(this);
  GlevelCombo->SetName("GlevelCombo");
  GlevelCombo->SetGridView(GTableCombo);
  cxGrid1->AddLevel(GlevelCombo);

  CdsOwnList = new TClientDataSet(this);
  CdsOwnList->SetName("Cds_CltList");
  Cds_CltListID = AddField(this, CdsOwnList, "Cds_CltListID", "ID", TFieldType::ftInteger, 0);
  Cds_CltListClientCode = AddField(this, CdsOwnList, "Cds_CltListClientCode", "ClientCode", TFieldType::ftString, 20);
  Cds_CltListClientFullName = AddField(this, CdsOwnList, "Cds_CltListClientFullName", "ClientFullName", TFieldType::ftString, 200);
  Cds_CltListClientShortName = AddField(this, CdsOwnList, "Cds_CltListClientShortName", "ClientShortName", TFieldType::ftString, 40);
  Cds_CltListPYCode = AddField(this, CdsOwnList, "Cds_CltListPYCode", "PYCode", TFieldType::ftString, 40);
  Cds_CltListAllowPayType = AddField(this, CdsOwnList, "Cds_CltListAllowPayType", "AllowPayType", TFieldType::ftString, 40);
  Cds_CltListClientType = AddField(this, CdsOwnList, "Cds_CltListClientType", "ClientType", TFieldType::ftString, 20);
  CdsOwnList->CreateDataSet();
  Cds_CltList = CdsOwnList;

  Ds_CltList = new TDataSource(this);
  Ds_CltList->SetName("Ds_CltList");
  Ds_CltList->SetDataSet(CdsOwnList);
  GTableCombo->DataController()->SetDataSource(Ds_CltList);

  cxPopupEdit_Group->Properties.PopupControl = cxGrid1;
}

// ---- start-up and close ----

void TWorkWindowForm::InitWindow() {
  TDllWindowForm::InitWindow();
  WaitMessage wait("正在初始化，请稍候！");
  DP_SaleDate_S->SetDate(Today());
  DP_SaleDate_E->SetDate(Today());
}

void TWorkWindowForm::DoneWindow() { TDllWindowForm::DoneWindow(); }

void TWorkWindowForm::FormClose(TObject*, TCloseAction& action) { action = TCloseAction::caFree; }

// ---- the report ----

bool TWorkWindowForm::DatesReadable() {
  for (TcxDateEdit* e : {DP_SaleDate_S, DP_SaleDate_E})
    if (e->InvalidText()) {
      MessageBoxA(Handle(), "日期格式不正确：" + e->Text(), "提示!", MB_OK | MB_ICONWARNING);
      return false;
    }
  if (!DP_SaleDate_S->HasDate() || !DP_SaleDate_E->HasDate()) {
    MessageBoxA(Handle(), "日期不能为空!", "提示!", MB_OK | MB_ICONWARNING);
    return false;
  }
  return true;
}

// Text in the search editor with no agency picked for it (none picked since
// it last changed, or the pick cleared by a click) would report every
// agency while the box names one.
bool TWorkWindowForm::AgencyPickedOrNone() {
  if (Trim(cxPopupEdit_Group->Text()).empty() || !SelectedClientCode.empty()) return true;
  MessageBoxA(Handle(), "请从列表中选择旅行社，或清空旅行社后统计全部", "提示", MB_OK | MB_ICONINFORMATION);
  return false;
}

void TWorkWindowForm::Button1Click(TObject*) {
  if (!DatesReadable()) return;
  const TDateTime start = DP_SaleDate_S->Date();
  const TDateTime end = DP_SaleDate_E->Date();
  if (end < start) {
    MessageBoxA(Handle(), "开始时间不能大于结束时间!", "提示!", MB_OK | MB_ICONWARNING);
    return;
  }
  if (!AgencyPickedOrNone()) return;
  const std::string startText = report::StartText(start);
  const std::string endText = report::EndText(end);

  bool empty = false;
  {
    WaitMessage wait("正在统计，请稍候！");
    QueryText = report::BuildReportQuery(startText, endText, SelectedClientCode);
    Owned<TDataSet> data(HostOpenDataSet(QueryText));
    FillGrid(data.get());
    empty = data->RecordCount() == 0;
    // The rows now cover this range and agency; every output says so
    // under its title.
    TableStat->Report.Lines = {"销售日期：" + startText + " 至 " + FormatDate(end),
                              SelectedClientCode.empty() ? "全部旅行社" : "旅行社：" + cxTxtEdit_Select->Text()};
  }
  // An empty grid says whether the query found nothing or failed; a box on
  // every empty day would be noise.
  if (empty) ShowStatus("没有符合条件的销售记录");
}

void TWorkWindowForm::FillGrid(TDataSet* dataSet) {
  // The copy table: result field -> grid column, in copy order.
  const std::pair<const char*, TcxGridColumn*> copy[] = {
      {"TradeDate", ColTradeDate},
      {"ClientName", ColClientName},
      {"SaleModel", ColSaleModel},
      {"TicketModelGroupName", ColTicketModelGroupName},
      {"TicketModelName", ColTicketModelName},
      {"TicketModelKind", ColTicketModelKind},
      {"DragoMan", ColDragoMan},
      {"DragoManNO", ColDragoManNO},
      {"TicketModelPrice", ColTicketModelPrice},
      {"TicketCount", ColTicketCount},
      {"PaySum", ColPaySum},
      {"AreaName", ColAreaName},
      {"PayTypeName", ColPayTypeName},
      {"OperatorName", ColOptorCode},
  };
  TcxDataController* dc = TableStat->DataController();
  TableStat->BeginUpdate();
  bool updating = true;
  std::string message;
  bool known = false;
  try {
    const int count = dataSet->RecordCount();
    dc->SetRecordCount(count);
    if (count > 0) {
      // Fields are looked up once: they do not change while the rows are
      // read. An empty result reads no field, as a lookup per row would not.
      TField* fields[std::size(copy)];
      int items[std::size(copy)];
      for (size_t k = 0; k < std::size(copy); ++k) {
        fields[k] = dataSet->FieldByName(copy[k].first);
        items[k] = copy[k].second->Index();
      }
      for (int i = 0; i < count; ++i) {
        // Each value goes in as the field's text; the column converts it
        // (and keeps the dataset's texts rather than copying them).
        for (size_t k = 0; k < std::size(copy); ++k) dc->SetText(i, items[k], *fields[k]);
        dataSet->Next();
      }
    }
    updating = false;
    TableStat->EndUpdate();
    return;
  } catch (const std::exception& e) {
    known = true;
    try {
      message = e.what();
    } catch (...) {
    }
  } catch (...) {
  }
  // Never show part of a result as if it were all of it, also when the
  // closing rebuild was what failed.
  try {
    dc->SetRecordCount(0);
  } catch (...) {
  }
  try {
    if (updating) TableStat->EndUpdate();
  } catch (...) {
  }
  if (!known) return;
  try {
    auto log = HostLog();
    log->WriteLog(("FillGrid|填充统计数据发生异常错误|" + message).c_str(), 0);
  } catch (...) {
  }
  try {
    MessageBoxA(Handle(), "统计数据填充失败：" + VisibleText(message), "提示!", MB_OK | MB_ICONWARNING);
  } catch (...) {
  }
}

// ---- the agency picker ----

void TWorkWindowForm::LoadClientList() {
  // The text is capped here, where it is taken from the box, so that the
  // lookup and the count below search for the same, bounded text.
  const std::string search = report::CapSearchText(Trim(cxPopupEdit_Group->Text()));
  QueryText = report::BuildClientLookupQuery(search);
  TDataSet* result = HostOpenDataSet(QueryText);
  // The previous result goes once the new one has taken its place, also
  // when telling the list about it fails.
  Owned<TDataSet> previous(lookupResult_.release());
  lookupResult_.reset(result);
  Cds_CltList = result;
  Ds_CltList->SetDataSet(result);
  previous.reset();
  // A full list may not be all there is: the list says how many were
  // found. Without the count it still opens.
  std::string note;
  if (const int rows = result->RecordCount(); rows >= report::kClientListRows) {
    try {
      Owned<TDataSet> found(HostOpenDataSet(report::BuildClientCountQuery(search)));
      const std::string n = found->FieldByName("Found")->AsString();
      if (n != std::to_string(rows)) note = "显示前 " + std::to_string(rows) + " 个，共 " + n + " 个";
    } catch (const std::exception&) {
    }
  }
  cxPopupEdit_Group->SetPopupNote(note);
  if (!cxPopupEdit_Group->DroppedDown()) {
    // Opening runs the init-popup handler; the list is already fresh.
    openingList_ = true;
    try {
      cxPopupEdit_Group->DropDown();
    } catch (...) {
      openingList_ = false;
      throw;
    }
    openingList_ = false;
  }
}

void TWorkWindowForm::cxPopupEdit_GroupPropertiesInitPopup(TObject*) {
  if (!openingList_) LoadClientList();
}

void TWorkWindowForm::cxPopupEdit_GroupKeyPress(TObject*, char32_t& key) {
  if (key == 0) LoadClientList();
}

void TWorkWindowForm::cxPopupEdit_GroupClick(TObject*) { ClearChoice(); }

// A pick names the agency its text found; other text finds others.
void TWorkWindowForm::cxPopupEdit_GroupPropertiesChange(TObject*) { ClearChoice(); }

void TWorkWindowForm::ClearChoice() {
  cxTxtEdit_Select->SetText("");
  SelectedClientCode.clear();
}

void TWorkWindowForm::Pick() {
  // An agency without a code cannot be the report's filter: an empty code
  // means every agency, and would list theirs under its name.
  if (!Cds_CltList->Eof() && Trim(Cds_CltList->FieldByName("ClientCode")->AsString()).empty()) {
    MessageBoxA(Handle(), "该旅行社没有代码，不能按它统计", "提示", MB_OK | MB_ICONWARNING);
    return;
  }
  cxTxtEdit_Select->SetText(Cds_CltList->FieldByName("ClientFullName")->AsString());
  SelectedClientCode = Cds_CltList->FieldByName("ClientCode")->AsString();
  cxPopupEdit_Group->CloseUp();
}

void TWorkWindowForm::GTableComboCellClick(TcxCustomGridTableView*, const TcxCellClick&) { Pick(); }

void TWorkWindowForm::GTableComboKeyDown(TObject*, int& key, unsigned) {
  if (key == VK_TAB) Pick();
}

void TWorkWindowForm::GTableComboKeyUp(TObject*, int& key, unsigned) {
  if (key == VK_ESCAPE) cxPopupEdit_Group->CloseUp();
}
