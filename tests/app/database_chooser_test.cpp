// The desktop started without a database, through the real widgets
// (offscreen): on the first start the chooser's four answers, and at the
// next start the database chosen, opened without asking.
#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

#include "app/database_chooser.h"
#include "app/desktop.h"
#include "app/desktop_memory.h"
#include "app/qt_application.h"
#include "tests/app/sample_files.h"

namespace fs = std::filesystem;

namespace {

// Runs `answer` on the next modal window once it is up.
void WhenModal(std::function<void(QWidget*)> answer, int tries = 500) {
  QTimer::singleShot(10, [answer = std::move(answer), tries]() mutable {
    if (QWidget* w = QApplication::activeModalWidget())
      answer(w);
    else if (tries > 0)
      WhenModal(std::move(answer), tries - 1);
    else
      ADD_FAILURE() << "no modal window came up";
  });
}

// Closes the main window once it shows with no dialog in front; `shown`
// says it did.
void CloseMainWhenShown(bool* shown, int tries = 500) {
  QTimer::singleShot(20, [shown, tries] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* main = qobject_cast<QMainWindow*>(w); main && main->isVisible() && !QApplication::activeModalWidget()) {
        *shown = true;
        main->close();
        return;
      }
    if (tries > 0) CloseMainWhenShown(shown, tries - 1);
  });
}

void Click(QWidget* in, const char* name) {
  auto* b = in->findChild<QPushButton*>(QString::fromLatin1(name));
  ASSERT_NE(b, nullptr) << name;
  QTest::mouseClick(b, Qt::LeftButton);
}

class DatabaseChooserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!app::QtApplication::Exists()) qt_ = new app::QtApplication(app::QtApplication::Kind::Desktop);
  }
  static void TearDownTestSuite() {
    delete qt_;
    qt_ = nullptr;
  }
  void SetUp() override {
    // A home of the test's own: its configuration and data folders.
    home_ = sample_files::TempPath("home-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(home_);
    setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
  }
  // The chooser's answer after `answer` worked it; accepted or not.
  bool Ask(const std::vector<std::string>& recent, std::function<void(QWidget*)> answer, app::DatabaseChoice& choice) {
    app::DatabaseChooser chooser(recent);
    WhenModal(std::move(answer));
    const bool accepted = chooser.exec() == QDialog::Accepted;
    choice = chooser.Choice();
    return accepted;
  }
  std::string home_;
  static app::QtApplication* qt_;
};
app::QtApplication* DatabaseChooserTest::qt_ = nullptr;

TEST_F(DatabaseChooserTest, EachOfTheFourAnswers) {
  app::DatabaseChoice choice;
  // A database used before.
  const std::string used = sample_files::SampleDb();
  EXPECT_TRUE(Ask({"/nowhere/else.db", used}, [](QWidget* w) {
    auto* list = w->findChild<QListWidget*>(QStringLiteral("recent"));
    list->setCurrentRow(1);
    Click(w, "open");
  }, choice));
  EXPECT_EQ(choice.database, used);

  // A file, through the file dialog.
  EXPECT_TRUE(Ask({}, [used](QWidget* w) {
    WhenModal([used](QWidget* files) {
      auto* dialog = qobject_cast<QFileDialog*>(files);
      ASSERT_NE(dialog, nullptr);
      dialog->selectFile(QString::fromStdString(used));
      static_cast<QDialog*>(dialog)->accept();
    });
    Click(w, "openFile");
  }, choice));
  EXPECT_EQ(choice.database, used);

  // A server: the password from its own field, never inside the connection.
  EXPECT_TRUE(Ask({}, [](QWidget* w) {
    WhenModal([](QWidget* server) {
      auto* where = server->findChild<QLineEdit*>(QStringLiteral("connection"));
      auto* password = server->findChild<QLineEdit*>(QStringLiteral("password"));
      EXPECT_EQ(password->echoMode(), QLineEdit::Password);
      // Written into the connection, a password is refused and said so.
      where->setText(QStringLiteral("postgresql://clerk:secret@db.example/sales"));
      WhenModal([where, password](QWidget* box) {
        EXPECT_TRUE(qobject_cast<QMessageBox*>(box)->text().contains(QStringLiteral("密码框")));
        qobject_cast<QMessageBox*>(box)->accept();
        WhenModal([where, password](QWidget* again) {
          where->setText(QStringLiteral("host=db.example dbname=sales user=clerk"));
          password->setText(QStringLiteral("secret"));
          again->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
      });
      server->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    Click(w, "connect");
  }, choice));
  EXPECT_EQ(choice.database, "host=db.example dbname=sales user=clerk");
  EXPECT_EQ(choice.password, "secret");

  // The sample, made in the user's data folder.
  EXPECT_TRUE(Ask({}, [](QWidget* w) { Click(w, "sample"); }, choice));
  EXPECT_EQ(choice.database, home_ + "/data/ticket-host/sample.db");
  EXPECT_TRUE(fs::exists(choice.database));

  // Cancelled: no answer.
  EXPECT_FALSE(Ask({}, [](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); }, choice));
}

// The first start asks; the choice is remembered, and the next start opens
// it without asking. A password is never written down.
TEST_F(DatabaseChooserTest, TheFirstStartAsksAndTheNextRemembers) {
  std::ostringstream err;
  bool asked = false, shown = false;
  WhenModal([&asked](QWidget* w) {
    asked = w->objectName() == QStringLiteral("DatabaseChooser");
    Click(w, "sample");
  });
  CloseMainWhenShown(&shown);
  EXPECT_EQ(app::RunDesktopOnChosenDatabase({}, {}, err), 0) << err.str();
  EXPECT_TRUE(asked);
  EXPECT_TRUE(shown);
  QString problem;
  const std::vector<std::string> kept = app::LoadRemembered(problem).databases;
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept.front(), app::SampleDatabasePath());

  // The next start: straight into the window.
  shown = false;
  CloseMainWhenShown(&shown);
  EXPECT_EQ(app::RunDesktopOnChosenDatabase({}, {}, err), 0) << err.str();
  EXPECT_TRUE(shown);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  EXPECT_FALSE(app::Rememberable("postgresql://clerk:secret@db.example/sales"));
  EXPECT_TRUE(app::Rememberable("host=db.example dbname=sales user=clerk"));
}

}  // namespace
