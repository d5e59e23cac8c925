// What the desktop says to the clerk, in the clerk's words: the heading
// line over the grid, the accessible names of the report window's parts,
// and the message box of a database the report cannot use.
#pragma once
#include <QtCore/QString>

#include <string>

#include "app/db/store.h"
#include "app/settings.h"

class QWidget;
class TDllWindowOperations;

namespace vcl {
class TcxCustomGridTableView;
}

namespace app {

// One line of the print heading: the title, then what the view's rows
// cover ("销售日期：A 至 B", the agency or 全部旅行社) and the unit.
// Built from the view's Report.Lines, which only a run sets: editors
// changed after a run do not change it.
QString HeadingLine(const vcl::TcxCustomGridTableView& view, const HostSettings& settings);
// The same of the report window's result view; empty when it has none.
QString HeadingLine(TDllWindowOperations& window, const HostSettings& settings);

// Names for assistive technology (screen readers, UI automation) on the
// widgets of the report window's editors, button and grids.
void NameForAccessibility(TDllWindowOperations& window, const std::string& reportName);

// Runs the report's own query over a day that has no sales: a database
// that lacks the report's tables or columns fails here (NotAReportDatabase)
// before the window shows, rather than at the first 统计.
class NotAReportDatabase : public db::DbError {
 public:
  using DbError::DbError;
};
void CheckReportTables(db::Store& store);

// The message box of a database that could not be opened or is not the
// report's (`unfit`): a Chinese text naming the database (its password
// masked), the database's own text under the details.
void ShowDatabaseProblem(const std::string& database, const std::string& detail, bool unfit, QWidget* parent = nullptr);

}  // namespace app
