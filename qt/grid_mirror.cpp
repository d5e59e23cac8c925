/*
 * Puts the active view of a grid control into its Qt grid widget, resetting the model already
 * there when the view is the same one.
 */
#include "qt/grid_mirror.h"

namespace qtbackend {

TGridMirror::TGridMirror(vcl::TcxGrid& grid) : TWidgetMirror(grid, new TGridWidget), control_(grid) {
  grid_ = static_cast<TGridWidget*>(Widget());
  LayoutChanged();
}

void TGridMirror::LayoutChanged() {
  auto* view = dynamic_cast<vcl::TcxCustomGridTableView*>(control_.ActiveView());
  if (grid_->Model() && grid_->Model()->View() == view)
    grid_->Model()->Reset();  // a column's caption, width or visibility
  else
    grid_->SetView(view);
}

}  // namespace qtbackend
