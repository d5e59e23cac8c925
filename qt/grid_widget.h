// A grid's table view on screen: a QTableView over TGridItemModel. Group
// rows span the columns and open or close with a click (or Left, Right,
// Space); columns take the view's designed widths, spread over the width
// when the view asks for automatic widths; the focused record follows the
// selection and the selection follows the focused record.
#pragma once
#include <QtWidgets/QTableView>

#include "qt/grid_model.h"

namespace qtbackend {

class TGridWidget : public QTableView {
 public:
  // The view is not owned; once it goes, the widget shows nothing.
  explicit TGridWidget(vcl::TcxCustomGridTableView* view = nullptr, QWidget* parent = nullptr);
  ~TGridWidget() override;

  // Shows another view (null: nothing).
  void SetView(vcl::TcxCustomGridTableView* view);
  // Null while no view is shown.
  TGridItemModel* Model() const { return model_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

 private:
  void Reread();
  void Spans();
  void Widths();
  void FocusChanged();
  void SelectRow(int row);

  TGridItemModel* model_ = nullptr;  // a child
  bool following_ = false;  // the selection is moving to the focused record
};

}  // namespace qtbackend
