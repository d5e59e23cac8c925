// The tests' sales grid: a table view on a form of its own, with columns
// added by caption and type, grouped by the agency as the report groups
// its lines (group footers under open groups, a footer), filled from rows
// of text. Each test adds the columns it reads and sets the sums it shows.
#pragma once
#include <string>
#include <vector>

#include "platform/grid.h"
#include "platform/object.h"

namespace testgrid {

struct SalesGrid {
  vcl::Owned<vcl::TComponent> form{new vcl::TComponent};
  vcl::TcxGridTableView* view = new vcl::TcxGridTableView(form.get());
  // The grid showing the view through a level named after the report;
  // null unless a caption is given.
  vcl::TcxGrid* grid = nullptr;

  explicit SalesGrid(const char* reportCaption = nullptr) {
    if (reportCaption) {
      grid = new vcl::TcxGrid(form.get());
      auto* level = new vcl::TcxGridLevel(form.get());
      level->Caption = reportCaption;
      level->SetGridView(view);
      grid->AddLevel(level);
    }
    view->OptionsView.Footer = true;
    view->OptionsView.GroupFooters = vcl::TcxCustomGridTableView::TGroupFooters::gfVisibleWhenExpanded;
  }

  vcl::TcxGridColumn* Add(const char* caption, const char* type = "String") { return view->CreateColumn(caption, type); }
  // Groups the lines by `column`, hidden as the report hides its agency
  // column unless `shown`.
  void GroupBy(vcl::TcxGridColumn* column, bool shown = false) {
    column->SetGroupIndex(0);
    column->SetVisible(shown);
  }
  vcl::TcxDataSummary& Sums() { return view->DataController()->Summary(); }

  // One record per row, its texts for the first columns in order.
  void Fill(const std::vector<std::vector<std::string>>& rows) {
    auto& dc = *view->DataController();
    dc.BeginUpdate();
    dc.SetRecordCount(static_cast<int>(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r)
      for (size_t i = 0; i < rows[r].size(); ++i)
        dc.SetValue(static_cast<int>(r), static_cast<int>(i), vcl::Variant(rows[r][i]));
    dc.EndUpdate();
  }
};

}  // namespace testgrid
