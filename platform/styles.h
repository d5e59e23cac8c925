// Styles, style sheets and the style repository.
#pragma once
#include <string>
#include <vector>

#include "platform/controls.h"

namespace vcl {

class TcxStyle : public TComponent {
 public:
  using TComponent::TComponent;
  TColor Color = clDefault;
  TColor TextColor = clDefault;
  TFont Font;
  bool AssignedFont = false;
};

// A named set of styles for one kind of view.
class TcxCustomStyleSheet : public TComponent {
 public:
  using TComponent::TComponent;
  std::string Caption;
  TcxStyle* Background = nullptr;
  TcxStyle* Content = nullptr;
  TcxStyle* Header = nullptr;
  TcxStyle* Footer = nullptr;
  TcxStyle* Group = nullptr;
  TcxStyle* Selection = nullptr;
};
class TcxGridTableViewStyleSheet : public TcxCustomStyleSheet {
 public:
  using TcxCustomStyleSheet::TcxCustomStyleSheet;
};
class TcxGridBandedTableViewStyleSheet : public TcxGridTableViewStyleSheet {
 public:
  using TcxGridTableViewStyleSheet::TcxGridTableViewStyleSheet;
};
class TcxTreeListStyleSheet : public TcxCustomStyleSheet {
 public:
  using TcxCustomStyleSheet::TcxCustomStyleSheet;
};
class TcxVerticalGridStyleSheet : public TcxCustomStyleSheet {
 public:
  using TcxCustomStyleSheet::TcxCustomStyleSheet;
};

// Owns styles and style sheets; style sheets are taken by index.
class TcxStyleRepository : public TComponent {
 public:
  using TComponent::TComponent;
  int StyleSheetCount() const;
  // Throws when there is no sheet at the index.
  TcxCustomStyleSheet* GetStyleSheet(int index) const;
  int StyleCount() const;
  TcxStyle* GetStyle(int index) const;
};

// The styles of a view or control: the sheet it takes and its own styles.
struct TcxViewStyles {
  TcxCustomStyleSheet* StyleSheet = nullptr;
  TcxStyle* Content = nullptr;
};

// The styles of an editor's states.
struct TcxEditStyle {
  TColor Color = clWindow;
  TFont Font;
  TColor TextColor = clDefault;  // clDefault: the look-and-feel's
};

enum class TcxLookAndFeelKind { lfStandard, lfFlat, lfUltraFlat, lfOffice11 };
struct TcxLookAndFeel {
  TcxLookAndFeelKind Kind = TcxLookAndFeelKind::lfStandard;
  bool NativeStyle = true;
};

}  // namespace vcl
