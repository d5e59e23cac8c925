/*
 * Fills the caller's registry with one pairing per control class: the platform class, then the Qt
 * mirror that shows it. TControl comes first with the plain mirror, as the broadest entry. A new
 * class belongs below the classes it derives from, since the order decides which mirror wins.
 */
#include "qt/mirrors.h"

#include "qt/control_mirrors.h"
#include "qt/edit_mirrors.h"
#include "qt/grid_mirror.h"
#include "qt/pagecontrol_mirrors.h"
#include "qt/spreadsheet_mirror.h"
#include "qt/treelist_mirror.h"

namespace qtbackend {

void RegisterMirrors(vcl::TMirrorRegistry& r) {
  using namespace vcl;
  r.Register<TControl>(Mirror<TPlainMirror, TControl>());
  r.Register<TForm>(Mirror<TFormMirror, TForm>());
  r.Register<TPanel>(Mirror<TPanelMirror, TPanel>());
  r.Register<TLabel>(Mirror<TLabelMirror, TLabel>());
  r.Register<TButton>(Mirror<TButtonMirror, TButton>());
  r.Register<TRadioButton>(Mirror<TRadioButtonMirror, TRadioButton>());
  r.Register<TCheckBox>(Mirror<TCheckBoxMirror, TCheckBox>());
  r.Register<TcxTabControl>(Mirror<TTabControlMirror, TcxTabControl>());
  r.Register<TcxPageControl>(Mirror<TPageControlMirror, TcxPageControl>());
  // TEditMirror is given TWinControl instead of the registered class, so one mirror serves both
  // edit families.
  r.Register<TEdit>(Mirror<TEditMirror, TWinControl>());
  r.Register<TcxCustomEdit>(Mirror<TEditMirror, TWinControl>());
  r.Register<TcxPopupEdit>(Mirror<TPopupEditMirror, TcxPopupEdit>());
  r.Register<TcxDateEdit>(Mirror<TDateEditMirror, TcxDateEdit>());
  r.Register<TcxGrid>(Mirror<TGridMirror, TcxGrid>());
  r.Register<TcxTreeList>(Mirror<TTreeListMirror, TcxTreeList>());
  r.Register<TcxSpreadSheetBook>(Mirror<TSpreadSheetMirror, TcxSpreadSheetBook>());
}

}  // namespace qtbackend
