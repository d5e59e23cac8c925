#include "framework/FindWindow.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "cell/CELL50Lib_TLB.h"
#include "framework/DllWindow.h"
#include "platform/text.h"

using namespace vcl;

TFindWindowForm*& FindWindowForm() {
  static TFindWindowForm* form = nullptr;
  return form;
}

TFindWindowForm::TFindWindowForm(TComponent* owner) : TForm(owner) {
  SetName("FindWindowForm");
  SetCaption("查找");
  SetBorderStyle(TFormBorderStyle::bsDialog);
  SetFormStyle(TFormStyle::fsStayOnTop);
  SetPosition(TPosition::poMainFormCenter);
  SetClientSize(341, 72);
  SetColor(clBtnFace);
  Font().Name = "宋体";
  Font().Height = -12;
  Font().Charset = GB2312_CHARSET;
  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };

  Label1 = new TLabel(this);
  Label1->SetName("Label1");
  Label1->SetParent(this);
  Label1->SetBounds(7, 11, 60, 12);
  Label1->SetCaption("查找内容：");

  Edit1 = new TEdit(this);
  Edit1->SetName("Edit1");
  Edit1->SetParent(this);
  Edit1->SetBounds(67, 7, 266, 20);
  Edit1->ImeName = "中文 (简体) - 微软拼音";
  Edit1->SetTabOrder(0);

  Button1 = new TButton(this);
  Button1->SetName("Button1");
  Button1->SetParent(this);
  Button1->SetBounds(180, 38, 75, 25);
  Button1->SetCaption("查找&F");
  Button1->Default = true;
  Button1->SetTabOrder(1);
  Button1->OnClick = [this](TObject* s) { Button1Click(s); };

  Button2 = new TButton(this);
  Button2->SetName("Button2");
  Button2->SetParent(this);
  Button2->SetBounds(259, 38, 75, 25);
  Button2->SetCaption("关闭&C");
  Button2->Cancel = true;
  Button2->SetTabOrder(2);
  Button2->OnClick = [this](TObject* s) { Button2Click(s); };

  rb1 = new TRadioButton(this);
  rb1->SetName("rb1");
  rb1->SetParent(this);
  rb1->SetBounds(6, 42, 49, 17);
  rb1->SetCaption("向上");
  rb1->SetTabOrder(3);

  rb2 = new TRadioButton(this);
  rb2->SetName("rb2");
  rb2->SetParent(this);
  rb2->SetBounds(54, 42, 49, 17);
  rb2->SetCaption("向下");
  rb2->SetChecked(true);
  rb2->SetTabOrder(4);

  chk1 = new TCheckBox(this);
  chk1->SetName("chk1");
  chk1->SetParent(this);
  chk1->SetBounds(104, 42, 71, 17);
  chk1->SetCaption("完全匹配");
  chk1->SetTabOrder(5);
}

TFindWindowForm::~TFindWindowForm() {
  if (FindWindowForm() == this) FindWindowForm() = nullptr;
}

void TFindWindowForm::FormCreate(TObject*) {
  FindMode = -1;
  TargetGrid = nullptr;
  TargetTreeList = nullptr;
}

void TFindWindowForm::FormClose(TObject*, TCloseAction& action) {
  action = TCloseAction::caFree;
  if (FindWindowForm() == this) FindWindowForm() = nullptr;
}

void TFindWindowForm::Button1Click(TObject*) {
  int32_t found;
  if (FindMode == 0)
    found = FindInGrid();
  else if (FindMode == 1)
    found = FindInTreeList();
  else
    return;
  if (found < 0) ShowMessage("查找不到要搜索的数据");
}

void TFindWindowForm::Button2Click(TObject*) { Close(); }

namespace {

// The typed text and what it is compared with, worked out once per search
// rather than once per cell.
class Needle {
 public:
  Needle(const std::string& typed, bool whole) : typed_(typed), whole_(whole) {
    if (whole_) {
      isNumber_ = TryParseFloat(typed_, number_);
      isDate_ = TryParseDateTime(typed_, date_);
    } else {
      // Numbers print as digits, sign, point, exponent, inf and nan only.
      numberText_ = typed_.find_first_not_of("0123456789+-.einfa") == std::string_view::npos;
    }
  }

  bool InText(std::string_view text) const {
    if (whole_) return text == typed_;
    if (typed_.empty()) return true;
    return text.size() >= typed_.size() && memmem(text.data(), text.size(), typed_.data(), typed_.size()) != nullptr;
  }

  // False when no value of that type can match, so that such a column
  // need not be read at all.
  bool CanMatch(TcxValueType type) const {
    switch (type) {
      case TcxValueType::Integer:
      case TcxValueType::Float: return whole_ ? isNumber_ : numberText_;
      case TcxValueType::DateTime: return !whole_ || isDate_;
      default: return true;
    }
  }

  // As VariantEquals(typed, value) for a whole match, else a substring of
  // value.ToText(). Null matches nothing.
  bool InValue(const Variant& v) const {
    using K = Variant::Kind;
    switch (v.kind()) {
      case K::Null: return false;
      case K::Text: return InText(v.AsText());
      case K::Integer:
        if (whole_) return isNumber_ && number_ == v.ToNumber();
        if (!numberText_) return false;
        {
          char buf[24];
          auto end = std::to_chars(buf, buf + sizeof buf, v.AsInteger()).ptr;
          return InText({buf, static_cast<size_t>(end - buf)});
        }
      case K::Float:
        if (whole_) return isNumber_ && number_ == v.AsFloat();
        if (!numberText_) return false;
        {
          TGeneralText buf;
          return InText(FormatGeneral(v.AsFloat(), buf));
        }
      case K::Decimal:
        if (whole_) return isNumber_ && VariantEquals(Variant(std::string(typed_)), v);
        return numberText_ && InText(v.ToText());
      case K::DateTime:
        if (whole_) return isDate_ && date_ == v.AsDateTime();
        return InText(v.ToText());
      case K::Boolean: return InText(v.ToText());
    }
    return false;
  }

 private:
  std::string_view typed_;
  bool whole_;
  bool numberText_ = false;
  bool isNumber_ = false, isDate_ = false;
  double number_ = 0;
  TDateTime date_;
};

}  // namespace

bool FindMatches(const std::string& typed, const Variant& value, bool wholeMatch) { return Needle(typed, wholeMatch).InValue(value); }

int32_t TFindWindowForm::FindInGrid() {
  TcxGrid* grid = TargetGrid.Get();
  if (!grid) return -1;
  const std::string typed = Edit1->Text();
  if (typed.empty()) return -1;
  auto* view = dynamic_cast<TcxGridBandedTableView*>(grid->ActiveView());
  if (!view) return -1;
  const Needle needle(typed, chk1->Checked());
  const bool down = rb2->Checked();
  TcxDataController* dc = view->DataController();
  const int32_t n = dc->RecordCount();
  int32_t f = dc->GetFocusedRecordIndex();
  // The controller drops a focus beyond its records only when it next
  // rebuilds; until then such a focus is no focus.
  if (f >= n) f = -1;
  // The banded view's own GetColumn answers null for a column of the plain
  // kind; the base class hands out every column. Which columns are looked
  // at, and how, is worked out once for the search: the visible ones, text
  // read in place, and values only of a type the typed text can match.
  const TcxCustomGridTableView& columns = *view;
  struct Item {
    int index;
    bool text;
  };
  std::vector<Item> items;
  for (int i = 0, cols = columns.GetColumnCount(); i < cols; ++i) {
    if (!columns.GetColumn(i)->GetVisible()) continue;
    const TcxValueType type = dc->ItemValueType(i);
    if (type == TcxValueType::String)
      items.push_back({i, true});
    else if (needle.CanMatch(type))
      items.push_back({i, false});
  }
  auto visit = [&](int32_t r) -> bool {
    for (const Item& item : items) {
      // A Null text cell reads as empty, which the typed text (never empty
      // here) does not match either way.
      if (item.text ? needle.InText(dc->TextAt(r, item.index)) : needle.InValue(dc->GetValue(r, item.index)))
        return true;
    }
    return false;
  };
  if (down) {
    for (int32_t r = f + 1; r <= n - 1; ++r)
      if (visit(r)) {
        dc->ChangeFocusedRecordIndex(r);
        return r;
      }
  } else {
    for (int32_t r = f - 1; r >= 0; --r)
      if (visit(r)) {
        dc->ChangeFocusedRecordIndex(r);
        return r;
      }
  }
  return -1;
}

int32_t TFindWindowForm::FindInTreeList() {
  TcxTreeList* tree = TargetTreeList.Get();
  if (!tree) return -1;
  const std::string typed = Edit1->Text();
  if (typed.empty()) return -1;
  const Needle needle(typed, chk1->Checked());
  const bool down = rb2->Checked();
  TcxTreeListNode* focusedNode = tree->GetFocusedNode();
  const int32_t f = focusedNode ? focusedNode->GetAbsoluteIndex() : -1;
  auto visit = [&](int32_t r) -> bool {
    TcxTreeListNode* node = tree->Nodes().GetAbsoluteItem(r);
    const int cols = tree->GetColumnCount();
    for (int i = 0; i < cols; ++i) {
      if (!tree->GetColumn(i)->GetVisible()) continue;
      if (needle.InValue(node->GetValue(i))) return true;
    }
    return false;
  };
  auto focus = [&](int32_t r) {
    tree->Nodes().GetAbsoluteItem(r)->SetFocused(true);
    return r;
  };
  if (down) {
    const int32_t n = tree->Nodes().GetCount();
    for (int32_t r = f + 1; r <= n - 1; ++r)
      if (visit(r)) return focus(r);
  } else {
    for (int32_t r = f - 1; r >= 0; --r)
      if (visit(r)) return focus(r);
  }
  return -1;
}

bool SearchView(TComponent* c) {
  if (!c) return false;
  if (IsExactly<TcxGrid>(c)) {
    auto* grid = static_cast<TcxGrid*>(c);
    TcxCustomGridView* view = grid->ActiveView();
    auto* banded = dynamic_cast<TcxGridBandedTableView*>(view);
    if (banded && banded->DataController()->GetRowCount() > 20) {
      if (Excluded(c)) return false;
      if (!FindWindowForm()) FindWindowForm() = Create<TFindWindowForm>(nullptr);
      FindWindowForm()->TargetGrid = grid;
      FindWindowForm()->FindMode = 0;
      FindWindowForm()->Show();
      FindWindowForm()->BringToFront();
      return true;
    }
  }
  if (IsExactly<TcxTreeList>(c)) {
    if (Excluded(c)) return false;
    if (!FindWindowForm()) FindWindowForm() = Create<TFindWindowForm>(nullptr);
    FindWindowForm()->TargetTreeList = static_cast<TcxTreeList*>(c);
    FindWindowForm()->FindMode = 1;
    FindWindowForm()->Show();
    FindWindowForm()->BringToFront();
    return true;
  }
  if (IsExactly<TCell>(c)) {
    if (Excluded(c)) return false;
    static_cast<TCell*>(c)->OpenFindPanel(0);
    return true;
  }
  return false;
}
