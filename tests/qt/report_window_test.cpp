// The report window's own controls as real widgets: the dates set and
// cleared through the date editors, the agency found by text typed through
// an input method and picked from its drop-down list with the keys or the
// mouse, the message boxes the window asks for.
#include <QCalendarWidget>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include "module/ModuleState.h"
#include "platform/text.h"
#include "plugin/fake_host.h"
#include "qt_fixture.h"
#include "report/WorkWindow.h"

using namespace vcl;
using qtbackend::WidgetOf;

namespace {

// The agencies the look-up finds, whatever was searched.
TDataSet* Agencies() {
  auto* ds = new TDataSet(nullptr);
  for (const char* f : {"ID", "ClientCode", "ClientFullName", "ClientShortName", "PYCode", "AllowPayType", "ClientType"})
    ds->AddField(f, std::string(f) == "ID" ? TFieldType::ftInteger : TFieldType::ftString);
  const char* rows[][3] = {{"HZ01", "杭州春秋旅行社", "HZCQ"}, {"HZ02", "杭州中国旅行社", "HZZL"}, {"HZ03", "杭州海外旅游", "HZHW"}};
  int id = 1;
  for (const auto& r : rows) {
    ds->AppendRecord();
    ds->SetInteger(0, id++);
    ds->SetText(1, r[0]);
    ds->SetText(2, r[1]);
    ds->SetText(4, r[2]);
  }
  ds->Open();
  return ds;
}

class ReportWindowTest : public qttest::QtFixture {
 protected:
  void SetUp() override {
    widgetsBefore = LiveWidgets();
    app.SetBackend(&recording);
    factory.db.answer = [this](const std::string& sql) {
      lookups.push_back(sql);
      return Agencies();
    };
    module::Load();
    window = static_cast<TWorkWindowForm*>(module::CreateWindow(&app, &screen, &factory));
    window->InitWindow();
    window->Show();
    QApplication::processEvents();
  }
  void TearDown() override {
    window->DoneWindow();
    module::CloseWindow();
    module::Unload();
    EXPECT_TRUE(factory.Balanced());
    QApplication::processEvents();
    EXPECT_EQ(LiveWidgets(), widgetsBefore) << "the closed window left widgets behind";
  }
  // The line of an editor: the editor's widget, or the line inside it.
  static QLineEdit* Line(TControl* editor) {
    QWidget* w = WidgetOf(editor);
    if (auto* line = qobject_cast<QLineEdit*>(w)) return line;
    return w->findChild<QLineEdit*>("line");
  }
  QWidget* Popup(TControl* editor) { return WidgetOf(editor)->findChild<QWidget*>("popup"); }
  QTableWidget* List() { return Popup(window->cxPopupEdit_Group)->findChild<QTableWidget*>("list"); }
  // Types text into an editor as an input method commits it.
  static void Commit(QLineEdit* line, const QString& text) {
    line->setFocus();
    QInputMethodEvent e;
    e.setCommitString(text);
    QApplication::sendEvent(line, &e);
  }
  static void ReplaceText(QLineEdit* line, const char* text) {
    line->selectAll();
    QTest::keyClick(line, Qt::Key_Delete);
    QTest::keyClicks(line, QString::fromUtf8(text));
    QTest::keyClick(line, Qt::Key_Return);
  }

  qttest::Recording recording{backend};
  TScreen screen;
  fake::Factory factory;
  TWorkWindowForm* window = nullptr;
  std::vector<std::string> lookups;
  int widgetsBefore = 0;
};

TEST_F(ReportWindowTest, TheWindowShowsItsControlsWithTheirTexts) {
  QWidget* w = WidgetOf(window);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(static_cast<QPushButton*>(WidgetOf(window->Button1))->text(), "统计");
  EXPECT_EQ(static_cast<QLabel*>(WidgetOf(window->Label4))->text(), "旅行社:");
  EXPECT_FALSE(Line(window->cxTxtEdit_Select)->isEnabled());
  EXPECT_EQ(Line(window->DP_SaleDate_S)->text().toStdString(), FormatDate(Today()));
  EXPECT_FALSE(WidgetOf(window->cxGrid1) && WidgetOf(window->cxGrid1)->isVisible());  // the list's grid shows only in the drop-down
}

TEST_F(ReportWindowTest, DatesAreTypedPickedFromTheCalendarAndCleared) {
  ReplaceText(Line(window->DP_SaleDate_S), "2026-10-01");
  EXPECT_EQ(window->DP_SaleDate_S->Date(), EncodeDate(2026, 10, 1));

  // Not a date: the editor shows its date again.
  ReplaceText(Line(window->DP_SaleDate_S), "2026-13-45");
  EXPECT_EQ(window->DP_SaleDate_S->Date(), EncodeDate(2026, 10, 1));
  EXPECT_EQ(Line(window->DP_SaleDate_S)->text(), "2026-10-01");

  // The calendar drop-down of the other editor.
  QTest::mouseClick(WidgetOf(window->DP_SaleDate_E)->findChild<QToolButton*>("dropDown"), Qt::LeftButton);
  ASSERT_TRUE(window->DP_SaleDate_E->DroppedDown());
  auto* calendar = Popup(window->DP_SaleDate_E)->findChild<QCalendarWidget*>("calendar");
  ASSERT_TRUE(calendar->isVisible());
  EXPECT_EQ(calendar->selectedDate(), QDate::currentDate());
  calendar->setSelectedDate(QDate(2026, 10, 31));
  QTest::keyClick(calendar->focusWidget() ? calendar->focusWidget() : calendar, Qt::Key_Return);
  EXPECT_EQ(window->DP_SaleDate_E->Date(), EncodeDate(2026, 10, 31));
  EXPECT_FALSE(window->DP_SaleDate_E->DroppedDown());
  EXPECT_FALSE(Popup(window->DP_SaleDate_E)->isVisible());
  EXPECT_EQ(Line(window->DP_SaleDate_E)->text(), "2026-10-31");

  // Cleared: 统计 says the date may not be empty, in its own box.
  ReplaceText(Line(window->DP_SaleDate_S), "");
  EXPECT_FALSE(window->DP_SaleDate_S->HasDate());
  QString title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  qttest::AnswerNextModal([&](QWidget* m) {
    auto* box = qobject_cast<QMessageBox*>(m);
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    icon = box->icon();
    box->accept();
  });
  QTest::mouseClick(WidgetOf(window->Button1), Qt::LeftButton);
  EXPECT_EQ(recording.asked, std::vector<std::string>{"提示!|日期不能为空!"});
  EXPECT_EQ(title, "提示!");
  EXPECT_EQ(icon, QMessageBox::Warning);
}

TEST_F(ReportWindowTest, AnAgencyTypedThroughAnInputMethodIsPickedWithTheArrowKeyAndEnter) {
  QLineEdit* search = Line(window->cxPopupEdit_Group);
  Commit(search, "杭州");
  EXPECT_EQ(window->cxPopupEdit_Group->Text(), "杭州");

  QTest::keyClick(search, Qt::Key_Return);  // runs the look-up and opens the list
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_NE(lookups[0].find("%杭州%"), std::string::npos);
  ASSERT_TRUE(window->cxPopupEdit_Group->DroppedDown());
  ASSERT_TRUE(Popup(window->cxPopupEdit_Group)->isVisible());
  QTableWidget* list = List();
  ASSERT_EQ(list->rowCount(), 3);
  QStringList headers;
  for (int c = 0; c < list->columnCount(); ++c) headers << list->horizontalHeaderItem(c)->text();
  EXPECT_EQ(headers, (QStringList{"旅行社编码", "旅行社名称", "拼音简称"}));
  EXPECT_EQ(list->item(1, 1)->text(), "杭州中国旅行社");
  EXPECT_EQ(list->currentRow(), 0);

  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(window->GTableCombo->DataController()->GetFocusedRecordIndex(), 1);
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(window->cxTxtEdit_Select->Text(), "杭州中国旅行社");
  EXPECT_EQ(window->SelectedClientCode, "HZ02");
  EXPECT_EQ(Line(window->cxTxtEdit_Select)->text(), "杭州中国旅行社");
  EXPECT_FALSE(window->cxPopupEdit_Group->DroppedDown());
  EXPECT_FALSE(Popup(window->cxPopupEdit_Group)->isVisible());
}

TEST_F(ReportWindowTest, EscapeClosesTheListWithoutAPickAndTheMousePicks) {
  auto* button = WidgetOf(window->cxPopupEdit_Group)->findChild<QToolButton*>("dropDown");
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(Popup(window->cxPopupEdit_Group)->isVisible());
  QTest::keyClick(List(), Qt::Key_Down);
  QTest::keyClick(List(), Qt::Key_Escape);
  EXPECT_FALSE(window->cxPopupEdit_Group->DroppedDown());
  EXPECT_FALSE(Popup(window->cxPopupEdit_Group)->isVisible());
  EXPECT_EQ(window->SelectedClientCode, "");

  QTest::mouseClick(button, Qt::LeftButton);
  QTableWidget* list = List();
  ASSERT_TRUE(list->isVisible());
  QRect cell = list->visualItemRect(list->item(2, 1));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_EQ(window->SelectedClientCode, "HZ03");
  EXPECT_EQ(window->cxTxtEdit_Select->Text(), "杭州海外旅游");
  EXPECT_FALSE(Popup(window->cxPopupEdit_Group)->isVisible());

  // A click into the search editor clears the choice, as the window wants.
  QTest::mouseClick(Line(window->cxPopupEdit_Group), Qt::LeftButton);
  EXPECT_EQ(window->SelectedClientCode, "");
  EXPECT_EQ(window->cxTxtEdit_Select->Text(), "");
}

}  // namespace
