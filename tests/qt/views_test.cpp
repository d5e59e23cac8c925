// Tree lists and spreadsheet books as real widgets: what they hold shows
// once a burst of changes is over, and the focused node follows the user.
#include <QAbstractItemModel>
#include <QHeaderView>
#include <QTabWidget>
#include <QTableView>
#include <QTreeWidget>

#include "platform/spreadsheet.h"
#include "platform/treelist.h"
#include "qt_fixture.h"

using namespace vcl;
using qtbackend::WidgetOf;

namespace {

// Puts a tree list or a workbook on a form, shows the form and compares the Qt widget behind the
// control with the control's own data. Changes go in through the control, and the widget is read
// after processEvents has let the pending rebuild run. One check goes the other way, setting the
// widget's current item and reading the control's focused node. GoogleTest builds the fixture anew
// for each test, so no form is shared between them.
class ViewsTest : public qttest::QtFixture {
 protected:
  Owned<TForm> form{new TForm(nullptr)};
};

TEST_F(ViewsTest, ATreeListShowsItsColumnsAndNodesAndTheFocusFollowsTheCurrentItem) {
  auto* tree = new TcxTreeList(form.get());
  tree->SetParent(form.get());
  tree->SetAlign(TAlign::alClient);
  for (const char* caption : {"景区", "人数", "备注"}) {
    auto* c = new TcxTreeListColumn(form.get());
    c->SetCaption(caption);
    c->SetTreeList(tree);
  }
  // Hidden through the control before the form is shown, so the widget must pick the state up when
  // it is first filled.
  tree->GetColumn(2)->SetVisible(false);
  TcxTreeListNode* west = tree->Nodes().Add();
  west->SetValue(0, std::string("西湖"));
  west->SetValue(1, int64_t{120});
  TcxTreeListNode* child = west->AddChild();
  child->SetValue(0, std::string("断桥"));
  form->Show();

  auto* w = static_cast<QTreeWidget*>(WidgetOf(tree));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->headerItem()->text(0), "景区");
  EXPECT_TRUE(w->isColumnHidden(2));
  // An assertion that stops the test, because topLevelItem(0) is null on an empty tree and the
  // next lines dereference it.
  ASSERT_EQ(w->topLevelItemCount(), 1);
  EXPECT_EQ(w->topLevelItem(0)->text(1), "120");
  ASSERT_EQ(w->topLevelItem(0)->childCount(), 1);
  EXPECT_EQ(w->topLevelItem(0)->child(0)->text(0), "断桥");

  // Filled while shown: one rebuild once the burst is over.
  for (int i = 0; i < 50; ++i) tree->Nodes().Add()->SetValue(0, std::string("灵隐寺"));
  // Still the one node from before: the 50 additions wait for the event loop, after which 1 + 50
  // gives 51.
  EXPECT_EQ(w->topLevelItemCount(), 1);
  QApplication::processEvents();
  EXPECT_EQ(w->topLevelItemCount(), 51);

  w->setCurrentItem(w->topLevelItem(0)->child(0));
  // Read before any events are processed, so the focus has to move within setCurrentItem itself.
  EXPECT_EQ(tree->GetFocusedNode(), child);
  QApplication::processEvents();  // the focus rebuilt the widget: the current item stays
  EXPECT_EQ(w->currentItem()->text(0), "断桥");

  tree->Nodes().Clear();
  QApplication::processEvents();
  EXPECT_EQ(w->topLevelItemCount(), 0);
}

TEST_F(ViewsTest, AnImportedWorkbookShowsEachSheetAsAGridOfCells) {
  auto* book = new TcxSpreadSheetBook(form.get());
  book->SetParent(form.get());
  book->SetAlign(TAlign::alClient);
  form->Show();
  book->LoadFromFile(SOURCE_DIR "/tests/data/xls/readxl-datasets.xls");
  QApplication::processEvents();

  auto* tabs = static_cast<QTabWidget*>(WidgetOf(book));
  ASSERT_EQ(tabs->count(), book->PageCount());
  ASSERT_GT(book->PageCount(), 1);
  for (int p = 0; p < book->PageCount(); ++p) {
    TcxSSBookSheet* sheet = book->GetPage(p);
    EXPECT_EQ(tabs->tabText(p).toStdString(), sheet->Caption());
    QAbstractItemModel* m = static_cast<QTableView*>(tabs->widget(p))->model();
    // LastRow and LastCol are zero-based indexes, hence the + 1 to compare with counts.
    ASSERT_EQ(m->rowCount(), sheet->LastRow() + 1) << p;
    ASSERT_EQ(m->columnCount(), sheet->LastCol() + 1) << p;
    // Samples the edges of each sheet; the model's index takes row then column, CellText column
    // then row.
    for (int r : {0, 1, sheet->LastRow()})
      for (int c : {0, sheet->LastCol()})
        EXPECT_EQ(m->data(m->index(r, c)).toString().toStdString(), sheet->CellText(c, r)) << p << " " << r << " " << c;
  }
  QAbstractItemModel* first = static_cast<QTableView*>(tabs->widget(0))->model();
  EXPECT_EQ(first->headerData(0, Qt::Horizontal).toString(), "A");
  // Columns count from 0, so 25 is Z and 26 is the first with two letters.
  EXPECT_EQ(first->headerData(26, Qt::Horizontal).toString(), "AA");

  // A cell written by the program shows once the update is over.
  book->BeginUpdate();
  book->GetPage(0)->DataStorage()->SetCellTextEx(0, 0, "组合销售明细表", true, false);
  book->EndUpdate();
  QApplication::processEvents();
  // Fetched again, so the check doesn't depend on the earlier page or model outliving the update.
  first = static_cast<QTableView*>(tabs->widget(0))->model();
  EXPECT_EQ(first->data(first->index(0, 0)).toString(), "组合销售明细表");
}

}  // namespace
