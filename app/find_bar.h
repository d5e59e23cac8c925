// The desktop's own find bar, for the grids the plug-in's find dialog does
// not serve (it searches banded views only): the text, 向上/向下, 全字匹配
// (the whole cell is the text) and 区分大小写, as that dialog offers them.
// Enter and F3 find the next match the way chosen, Shift+F3 the other way,
// Esc closes the bar. A match opens its group when closed, focuses its
// record and makes its cell the grid's current cell; "找不到 “…”" stands in
// the bar when there is none.
#pragma once
#include <QtCore/QPointer>
#include <QtWidgets/QToolBar>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace vcl {
class TComponent;
}

namespace qtbackend {
class TGridWidget;
}

namespace app {

class FindBar : public QToolBar {
 public:
  // F3 and Shift+F3 work anywhere in `window` (the grid keeps the focus
  // after a click on a match).
  explicit FindBar(QWidget& window);

  // Shows the bar over `grid`, its text selected for typing over.
  void Open(qtbackend::TGridWidget& grid);
  // Searches from the grid's current row: the direction chosen, or the
  // other one. False (and "找不到 …" shown) when nothing matched.
  bool FindNext(bool reverse = false);

  QLineEdit& Text() const { return *text_; }
  QRadioButton& Up() const { return *up_; }
  QCheckBox& WholeCell() const { return *whole_; }
  QCheckBox& MatchCase() const { return *case_; }
  QLabel& Message() const { return *message_; }

 private:
  QPointer<qtbackend::TGridWidget> grid_;
  QLineEdit* text_;
  QRadioButton *up_, *down_;
  QCheckBox *whole_, *case_;
  QLabel* message_;
};

// The grid widget of the first grid control `window` owns that is on
// screen; null when none is.
qtbackend::TGridWidget* ShownGrid(vcl::TComponent& window);

// Runs `operation` and answers whether it brought up a window of its own:
// a new top-level window, or a find dialog ("查找") showing after it.
bool OpensAWindow(const std::function<void()>& operation);

}  // namespace app
