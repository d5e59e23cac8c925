// The module's one find dialog: modeless, always on top, searching a
// banded grid view or a tree list cell by cell from the focused row.
#pragma once
#include "platform/controls.h"
#include "platform/grid.h"
#include "platform/treelist.h"

class TFindWindowForm : public vcl::TForm {
 public:
  explicit TFindWindowForm(vcl::TComponent* owner = nullptr);
  ~TFindWindowForm() override;

  vcl::TLabel* Label1;
  vcl::TEdit* Edit1;
  vcl::TButton* Button1;
  vcl::TButton* Button2;
  vcl::TRadioButton* rb1;
  vcl::TRadioButton* rb2;
  vcl::TCheckBox* chk1;

  // The record index (grid) or absolute node index (tree list) of the
  // match, or -1.
  int32_t FindInGrid();
  int32_t FindInTreeList();

  void FormCreate(vcl::TObject* sender);
  void FormClose(vcl::TObject* sender, vcl::TCloseAction& action);
  void Button1Click(vcl::TObject* sender);
  void Button2Click(vcl::TObject* sender);

  // -1 no target, 0 the grid, 1 the tree list.
  int32_t FindMode = -1;
  // Targets are not owned; they become null when the control is destroyed.
  vcl::TWeak<vcl::TcxGrid> TargetGrid;
  vcl::TWeak<vcl::TcxTreeList> TargetTreeList;
};

// The one dialog, or null.
TFindWindowForm*& FindWindowForm();

// Whole match of typed text against a cell value: text against text is
// exact; against a number or date the text must read as that very number
// or date; text that does not read as one simply does not match.
bool FindMatches(const std::string& typed, const vcl::Variant& value, bool wholeMatch);

// The find step: a banded grid with more than 20 rows or a tree list gets
// the find dialog, a Cell control its own find panel.
bool SearchView(vcl::TComponent* c);
