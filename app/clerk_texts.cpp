/*
 * Turns the report window's state and the database's failures into text for the clerk. The heading
 * comes from the result view through vcl::ReportHeading, flattened to one line. The window's parts
 * are looked up by component name and their Qt widgets given accessible names. For a database,
 * CheckReportTables turns a failed trial query into NotAReportDatabase, and ShowDatabaseProblem
 * words the message by its `unfit` argument.
 */
#include "app/clerk_texts.h"

#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QWidget>

#include "framework/OperationTable.h"
#include "platform/controls.h"
#include "platform/gridview.h"
#include "platform/report_heading.h"
#include "platform/text.h"
#include "qt/widget_mirror.h"
#include "report/Queries.h"

namespace app {

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

QString HeadingLine(const vcl::TcxCustomGridTableView& view, const HostSettings& settings) {
  const vcl::TReportHeading heading = vcl::ReportHeading(view, settings.unitCode, "");
  QString line = Q(heading.Title);
  // The parts are set apart by two full-width spaces, so a heading without lines is the bare
  // title.
  for (const std::string& part : heading.Lines) line += QStringLiteral("　　") + Q(part);
  return line;
}

QString HeadingLine(TDllWindowOperations& window, const HostSettings& settings) {
  auto* view = dynamic_cast<vcl::TcxCustomGridTableView*>(window.FindComponent("TableStat"));
  // A missing component and one of another type both end as null here, and so as an empty line.
  return view ? HeadingLine(*view, settings) : QString();
}

void NameForAccessibility(TDllWindowOperations& window, const std::string& reportName) {
  // The report window's labels say "旅行社:" and "日期:" beside its
  // editors; a screen reader needs one name for each of them.
  const std::pair<const char*, std::string> names[] = {
      {"cxPopupEdit_Group", "旅行社"}, {"cxTxtEdit_Select", "已选旅行社"}, {"DP_SaleDate_S", "开始日期"},
      {"DP_SaleDate_E", "结束日期"},   {"cxGrid", reportName},             {"cxGrid1", "旅行社列表"},
  };
  for (const auto& [part, name] : names) {
    // A name the window does not have, or a part without a widget, is passed over; the others are
    // still named.
    QWidget* w = qtbackend::WidgetOf(dynamic_cast<vcl::TControl*>(window.FindComponent(part)));
    if (!w) continue;
    w->setAccessibleName(Q(name));
    // An editor is its line and a drop-down button: the line takes the focus.
    if (auto* line = w->findChild<QLineEdit*>(QStringLiteral("line"))) line->setAccessibleName(Q(name));
  }
  // A button is named by its caption.
  for (int i = 0; i < window.ComponentCount(); ++i)
    if (auto* button = dynamic_cast<vcl::TButton*>(window.Components(i)))
      if (QWidget* w = qtbackend::WidgetOf(button)) w->setAccessibleName(Q(button->Caption()));
}

void CheckReportTables(db::Store& store) {
  const vcl::TDateTime lastDay = vcl::EncodeDate(9999, 12, 31);
  try {
    // The rows are not looked at: opening the query is the test, since it makes the database
    // resolve the tables and columns.
    store.OpenDataSet(report::BuildReportQuery(report::StartText(lastDay), report::EndText(lastDay), ""));
  } catch (const db::DbError& e) {
    // NotAReportDatabase is itself a DbError, so a caller that tells the two apart must catch it
    // first.
    throw NotAReportDatabase(e.what());
  }
}

void ShowDatabaseProblem(const std::string& database, const std::string& detail, bool unfit, QWidget* parent) {
  const QString shown = Q(db::MaskPassword(database));
  QMessageBox box(QMessageBox::Critical, QStringLiteral("无法打开数据库"),
                  unfit ? QStringLiteral("数据库“%1”中没有本报表所需的表或列，无法打开报表。").arg(shown)
                        : QStringLiteral("无法打开数据库“%1”。请检查数据库文件或连接设置。").arg(shown),
                  QMessageBox::Ok, parent);
  // The database's own words may hold control characters, so they pass through VisibleText before
  // they are shown.
  box.setDetailedText(Q(vcl::VisibleText(detail)));
  box.exec();
}

}  // namespace app
