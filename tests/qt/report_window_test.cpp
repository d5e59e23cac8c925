// The report window's own controls as real widgets: the dates set and
// cleared through the date editors, the agency found by text typed through
// an input method and picked from its drop-down list with the keys or the
// mouse, the message boxes the window asks for.
#include <QCalendarWidget>
#include <QFocusEvent>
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

// `n` agencies with long pinyin codes (longer than the list's design width).
TDataSet* ManyAgencies(int n) {
  std::vector<fake::Agency> list;
  for (int i = 0; i < n; ++i)
    list.push_back({"HZ" + std::to_string(100 + i), "杭州第" + std::to_string(i) + "旅行社",
                    "HANGZHOUDIYIGUOJILVXINGSHE" + std::to_string(i)});
  return fake::AgencyList(list);
}

// The agencies the look-up finds, whatever was searched.
TDataSet* Agencies() {
  return fake::AgencyList({{"HZ01", "杭州春秋旅行社", "HZCQ"}, {"HZ02", "杭州中国旅行社", "HZZL"}, {"HZ03", "杭州海外旅游", "HZHW"}});
}

class ReportWindowTest : public qttest::QtFixture {
 protected:
  void SetUp() override {
    widgetsBefore = LiveWidgets();
    app.SetBackend(&recording);
    factory.db.answer = [this](const std::string& sql) -> TDataSet* {
      if (sql.find("FROM Tkt_TradeMain") != std::string::npos) {
        ++reports;  // nothing sold
        auto* none = new TDataSet(nullptr);
        none->Open();
        return none;
      }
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
  // Types text over an editor's and leaves it, as Tab would.
  static void ReplaceText(QLineEdit* line, const char* text) {
    line->setFocus();
    line->selectAll();
    QTest::keyClick(line, Qt::Key_Delete);
    QTest::keyClicks(line, QString::fromUtf8(text));
    QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(line, &leave);
  }
  // Presses 统计 and answers the message box it must show: "caption|text".
  std::string PressForBox() {
    const size_t before = recording.asked.size();
    qttest::AnswerNextModal([](QWidget* m) {
      if (auto* box = qobject_cast<QMessageBox*>(m)) box->accept();
    });
    QTest::mouseClick(WidgetOf(window->Button1), Qt::LeftButton);
    return recording.asked.size() > before ? recording.asked.back() : std::string();
  }

  qttest::Recording recording{backend};
  TScreen screen;
  fake::Factory factory;
  TWorkWindowForm* window = nullptr;
  std::vector<std::string> lookups;
  int reports = 0;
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

// Typed dates: the usual forms become the day, shown as yyyy-mm-dd; text
// that is no date stays, in red, and 统计 names it. The calendar speaks
// Chinese whatever the session's language.
TEST_F(ReportWindowTest, TypedDatesAreReadAndTextThatIsNoDateStaysInRed) {
  QLineEdit* line = Line(window->DP_SaleDate_S);
  const QColor normal = line->palette().color(QPalette::Text);
  for (const char* typed : {"2026-10-1", "20261001", "2026/10/1", "2026.10.01", "2026-10-01"}) {
    SCOPED_TRACE(typed);
    ReplaceText(line, "2000-01-01");
    ReplaceText(line, typed);
    EXPECT_EQ(line->text(), "2026-10-01");
    EXPECT_EQ(window->DP_SaleDate_S->Date(), EncodeDate(2026, 10, 1));
    EXPECT_EQ(line->palette().color(QPalette::Text), normal);
  }
  ReplaceText(line, "2026-13-45");
  EXPECT_EQ(line->text(), "2026-13-45");
  EXPECT_TRUE(window->DP_SaleDate_S->InvalidText());
  EXPECT_NE(line->palette().color(QPalette::Text), normal);
  EXPECT_EQ(line->palette().color(QPalette::Text).red(), 0xC0);
  EXPECT_EQ(PressForBox(), "提示!|日期格式不正确：2026-13-45");
  EXPECT_EQ(reports, 0);
  EXPECT_EQ(line->text(), "2026-13-45") << "the text stays to be mended";
  ReplaceText(line, "2026/10/2");
  EXPECT_EQ(line->palette().color(QPalette::Text), normal);

  auto* calendar = Popup(window->DP_SaleDate_S)->findChild<QCalendarWidget*>("calendar");
  EXPECT_EQ(calendar->locale(), QLocale(QLocale::Chinese, QLocale::China));
}

// Up and Down step a day, PageUp and PageDown a month, from what was typed
// even before the editor is left; Enter in a date editor and on 统计 runs
// the report.
TEST_F(ReportWindowTest, KeysStepTheDateAndEnterRunsTheReport) {
  QLineEdit* line = Line(window->DP_SaleDate_E);
  ReplaceText(Line(window->DP_SaleDate_S), "2026-01-01");
  line->setFocus();
  line->selectAll();
  QTest::keyClicks(line, "2026/1/31");
  struct Step {
    Qt::Key key;
    const char* shown;
  };
  for (Step s : {Step{Qt::Key_PageUp, "2026-02-28"}, Step{Qt::Key_Up, "2026-03-01"}, Step{Qt::Key_Down, "2026-02-28"},
                 Step{Qt::Key_PageDown, "2026-01-28"}}) {
    QTest::keyClick(line, s.key);
    EXPECT_EQ(line->text(), s.shown) << s.key;
  }
  EXPECT_EQ(window->DP_SaleDate_E->Date(), EncodeDate(2026, 1, 28));

  line->selectAll();  // the end date typed over, then Enter
  QTest::keyClicks(line, "20261031");
  QTest::keyClick(line, Qt::Key_Return);
  EXPECT_EQ(line->text(), "2026-10-31");
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(window->TableStat->Report.Lines.front(), "销售日期：2026-01-01 至 2026-10-31");
  auto* button = WidgetOf(window->Button1);
  button->setFocus();
  QTest::keyClick(button, Qt::Key_Return);
  EXPECT_EQ(reports, 2);
  EXPECT_TRUE(recording.asked.empty()) << "an empty result is said on the status line";
}

// Text typed and never picked, or changed after a pick, is not taken for
// every agency: 统计 asks for a pick. The disabled edit that shows the pick
// draws it in the normal text colour.
TEST_F(ReportWindowTest, TypedTextMustBePickedAndRetypingDropsThePick) {
  QLineEdit* search = Line(window->cxPopupEdit_Group);
  Commit(search, "杭州");
  EXPECT_EQ(PressForBox(), "提示|请从列表中选择旅行社，或清空旅行社后统计全部");
  EXPECT_EQ(reports, 0);

  QTest::keyClick(search, Qt::Key_Return);
  QTest::keyClick(List(), Qt::Key_Return);
  ASSERT_EQ(window->SelectedClientCode, "HZ01");
  QLineEdit* picked = Line(window->cxTxtEdit_Select);
  EXPECT_EQ(picked->text(), "杭州春秋旅行社");
  EXPECT_FALSE(picked->isEnabled());
  EXPECT_EQ(picked->palette().color(QPalette::Disabled, QPalette::Text),
            picked->palette().color(QPalette::Active, QPalette::Text));
  QTest::mouseClick(WidgetOf(window->Button1), Qt::LeftButton);
  EXPECT_EQ(reports, 1);

  search->end(false);
  Commit(search, "中");
  EXPECT_EQ(window->cxPopupEdit_Group->Text(), "杭州中");
  EXPECT_EQ(window->SelectedClientCode, "");
  EXPECT_EQ(picked->text(), "");
  EXPECT_EQ(PressForBox(), "提示|请从列表中选择旅行社，或清空旅行社后统计全部");
  EXPECT_EQ(reports, 1);

  search->selectAll();
  QTest::keyClick(search, Qt::Key_Delete);  // emptied: every agency
  QTest::mouseClick(WidgetOf(window->Button1), Qt::LeftButton);
  EXPECT_EQ(reports, 2);
}

// The drop-down list shows the view's footer (the count under 旅行社名称)
// and, for a list cut at 100, how many there are; its columns fit their
// texts.
TEST_F(ReportWindowTest, TheListShowsItsCountAndFitsItsTexts) {
  factory.db.answer = [](const std::string& sql) -> TDataSet* {
    return sql.rfind("SELECT COUNT(*)", 0) != 0 ? ManyAgencies(100) : fake::FoundCount("250");
  };
  QTest::mouseClick(WidgetOf(window->cxPopupEdit_Group)->findChild<QToolButton*>("dropDown"), Qt::LeftButton);
  QWidget* popup = Popup(window->cxPopupEdit_Group);
  ASSERT_TRUE(popup->isVisible());
  QTableWidget* list = List();
  ASSERT_EQ(list->rowCount(), 100);
  auto* footer = popup->findChild<QTableWidget*>("footer");
  ASSERT_TRUE(footer && footer->isVisible());
  ASSERT_NE(footer->item(0, 1), nullptr);
  EXPECT_EQ(footer->item(0, 1)->text(), "100");
  EXPECT_EQ(footer->item(0, 0), nullptr);
  auto* note = popup->findChild<QLabel*>("note");
  ASSERT_TRUE(note && note->isVisible());
  EXPECT_EQ(note->text(), "显示前 100 个，共 250 个");
  EXPECT_GE(note->geometry().top(), footer->geometry().bottom()) << "under the list, inside the drop-down";
  EXPECT_LE(note->geometry().bottom(), popup->contentsRect().bottom());
  for (int c = 0; c < list->columnCount(); ++c) {
    EXPECT_EQ(footer->columnWidth(c), list->columnWidth(c));
    for (int r = 0; r < list->rowCount(); ++r)
      ASSERT_GE(list->columnWidth(c), list->fontMetrics().horizontalAdvance(list->item(r, c)->text())) << r << "," << c;
  }
  EXPECT_GE(popup->width(), list->horizontalHeader()->length());
}

}  // namespace
