// The find dialog over a grid on screen: text typed into its edit and
// 查找 pressed move the grid's selection to the record found, and on to
// the next one.
#include <gtest/gtest.h>

#include <QtGui/QInputMethodEvent>
#include <QtTest/QTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include "framework/DllWindow.h"
#include "framework/FindWindow.h"
#include "qt/grid_mirror.h"
#include "tests/plugin/host_scope.h"
#include "tests/qt/qt_fixture.h"

using namespace vcl;

namespace {

// Runs a search from the find dialog to the grid as a user would, with real input events on the
// widgets. A banded grid is filled and shown, SearchView opens the dialog for it, and each press
// of the button must move both the data controller's focused record and the widget's selected row.
// The form has to be shown first, since the grid's widget is looked up before the search starts.
class FindOnScreen : public qttest::QtFixture {};

TEST_F(FindOnScreen, TypedTextAndFindMoveTheGridsSelection) {
  Owned<TForm> form(new TForm(nullptr));
  auto* grid = fake::GridWithView<TcxGrid, TcxGridBandedTableView>(form.get());
  grid->SetParent(form.get());
  grid->SetAlign(TAlign::alClient);
  auto* view = static_cast<TcxGridBandedTableView*>(grid->ActiveView());
  for (const char* caption : {"行", "导游"}) {
    auto* c = new TcxGridBandedColumn(form.get());
    c->SetCaption(caption);
    c->SetGridView(view);
  }
  TcxDataController& dc = *view->DataController();
  dc.BeginUpdate();
  dc.SetRecordCount(30);
  for (int r = 0; r < 30; ++r) {
    dc.SetValue(r, 0, Variant("行" + std::to_string(r)));
    // Records 3, 10, 17 and 24 get 导游99; the others carry their own number, at most 29, so none of
    // them matches by accident.
    dc.SetValue(r, 1, Variant("导游" + std::to_string(r % 7 == 3 ? 99 : r)));
  }
  dc.EndUpdate();
  form->Show();
  auto* shown = dynamic_cast<qtbackend::TGridWidget*>(qtbackend::WidgetOf(grid));
  ASSERT_NE(shown, nullptr);

  ASSERT_TRUE(SearchView(grid));
  TFindWindowForm* find = FindWindowForm();
  ASSERT_NE(find, nullptr);
  QWidget* dialog = qtbackend::WidgetOf(find);
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(dialog->isVisible());
  // Chinese comes in as an input method commits it; the digits as keys.
  QWidget* edit = qtbackend::WidgetOf(find->Edit1);
  edit->setFocus();
  QInputMethodEvent ime;
  ime.setCommitString(QStringLiteral("导游"));
  QCoreApplication::sendEvent(edit, &ime);
  QTest::keyClicks(edit, QStringLiteral("99"));
  EXPECT_EQ(find->Edit1->Text(), "导游99");
  auto* next = dynamic_cast<QPushButton*>(qtbackend::WidgetOf(find->Button1));
  ASSERT_NE(next, nullptr);
  // Reads the record number through RecordRole, because a row's position in the widget need not be
  // its record number.
  auto selectedRecord = [&] {
    const QModelIndex i = shown->currentIndex();
    EXPECT_TRUE(shown->selectionModel()->isRowSelected(i.row(), {}));
    return i.data(qtbackend::TGridItemModel::RecordRole).toInt();
  };
  // Three presses for four matches: record 24 is left over, so the search does not reach its end
  // here.
  for (int expected : {3, 10, 17}) {
    QTest::mouseClick(next, Qt::LeftButton);
    EXPECT_EQ(dc.GetFocusedRecordIndex(), expected);
    EXPECT_EQ(selectedRecord(), expected);
  }
  // The dialog is closed and pending messages are run while the searched grid still exists.
  find->Close();
  app.ProcessMessages();
}

}  // namespace
