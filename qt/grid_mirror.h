// The grid control's mirror: its active view's rows in a TGridWidget,
// following the level shown and the columns' captions, widths and
// visibility.
#pragma once
#include "platform/grid.h"
#include "platform/mirror.h"
#include "qt/grid_widget.h"
#include "qt/widget_mirror.h"

namespace qtbackend {

class TGridMirror : public TWidgetMirror, public vcl::IGridMirror {
 public:
  explicit TGridMirror(vcl::TcxGrid& grid);
  TGridWidget& Grid() const { return *grid_; }
  void LayoutChanged() override;
  void StateChanged() override { LayoutChanged(); }

 private:
  vcl::TcxGrid& control_;
  TGridWidget* grid_;  // the mirror's widget
};

}  // namespace qtbackend
