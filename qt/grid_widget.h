// A grid's table view on screen: a QTableView over TGridItemModel, read as
// a spreadsheet is. Group rows span the columns and open or close with a
// click (or Left, Right, Space); the footer stays in a strip under the rows
// and the top row's group row in a strip over them; columns fit their
// widest text (caption, cells, sums) and the user may drag them; a header
// click sorts the lines within their groups; rows are selected as in a
// spreadsheet and Ctrl+C copies them as tab-separated text; the focused
// record follows the current row and the current row the focused record.
#pragma once
#include <QtCore/QMap>
#include <QtWidgets/QTableView>

#include <functional>
#include <vector>

#include "qt/grid_model.h"

class QMenu;

namespace qtbackend {

class TRowStrip;

class TGridWidget : public QTableView {
 public:
  // The view is not owned; once it goes, the widget shows nothing.
  explicit TGridWidget(vcl::TcxCustomGridTableView* view = nullptr, QWidget* parent = nullptr);
  ~TGridWidget() override;

  // Shows another view (null: nothing).
  void SetView(vcl::TcxCustomGridTableView* view);
  // Null while no view is shown.
  TGridItemModel* Model() const { return model_; }

  // The widths the user gave columns by dragging, by column name (the
  // caption for a column without one); they stay across refills, and a
  // host may keep them between runs and give them back.
  QMap<QString, int> ColumnWidths() const { return userWidths_; }
  void SetColumnWidths(const QMap<QString, int>& widths);

  // The selected rows as a spreadsheet pastes them: the captions, then one
  // line per row, tab-separated (group rows as their text, others as their
  // cells show); "" without a selection.
  QString SelectedText() const;
  // Puts SelectedText on the clipboard, as text and as an HTML table.
  void CopySelection() const;

  // The status line: "共 N 行" (the data lines shown), and for a selection
  // of data lines their count and the sum of each summed column in its
  // footer's format ("已选 3 行　人数 12　金额 3456.0").
  QString StatusText() const;
  // Told the status line whenever it may have changed.
  std::function<void(const QString&)> OnStatus;

  // The context menu's own items (复制, 全部展开, 全部折叠), then the host's.
  void FillContextMenu(QMenu& menu);
  std::function<void(QMenu&)> OnContextMenu;

  // The strips over the rows (null while nothing is pinned there).
  TRowStrip* FooterStrip() const;
  TRowStrip* GroupStrip() const;

  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
  void updateGeometries() override;

 private:
  friend class TRowStrip;
  void Reread();
  void Rows();
  void Fit();
  void Widths();
  void SortIndicator();
  void HeaderClicked(int column);
  void FocusChanged();
  void SelectRow(int row);
  void PlaceStrips();
  void Status();
  QString ColumnName(int column) const;
  // The group (index into groupRows_) a row belongs to; -1 none.
  int GroupOfRow(int row) const;
  // The selected rows as sorted, disjoint ranges [first, last].
  std::vector<std::pair<int, int>> SelectedRanges() const;
  void PaintRow(QPainter& painter, int row, int y) const;

  TGridItemModel* model_ = nullptr;  // a child
  bool following_ = false;  // the selection is moving to the focused record
  bool sizing_ = false;     // the widths are being set here, not dragged
  QMap<QString, int> userWidths_;
  std::vector<int> fitted_;     // per visible column
  std::vector<int> groupRows_;  // the row of each group's row, in group order
  int footerRow_ = -1;          // the first of the footer's rows; -1 none
  TRowStrip* footer_ = nullptr;  // children, made once the table is
  TRowStrip* group_ = nullptr;
};

// Rows painted over the viewport that stay put while the rows scroll.
class TRowStrip : public QWidget {
 public:
  TRowStrip(TGridWidget& grid, bool top);
  // The first row shown and how many; -1: none.
  int Row() const { return row_; }
  void Show(int row, int count);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  TGridWidget& grid_;
  bool top_;
  int row_ = -1, count_ = 0;
};

}  // namespace qtbackend
