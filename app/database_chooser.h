// Which database the desktop opens when it is started without one (from
// the menu, say): the last one used, or on the very first start the
// user's answer to a small dialog: one of the databases used before, a
// database file (SQLite), a server (a PostgreSQL connection, its password
// in a masked field of its own and never remembered), or the sample
// database, made in the user's data folder with a progress bar.
#pragma once
#include <QtWidgets/QDialog>

#include <optional>
#include <string>
#include <vector>

class QListWidget;
class QPushButton;

namespace app {

struct DatabaseChoice {
  std::string database;  // as --db takes it, without a password
  std::string password;  // given for this start only
};

// Where the sample the dialog makes goes: the user's data folder.
std::string SampleDatabasePath();

class DatabaseChooser : public QDialog {
 public:
  // `recent`: the databases used before, the last first.
  explicit DatabaseChooser(const std::vector<std::string>& recent, QWidget* parent = nullptr);
  // The answer once the dialog was accepted.
  const DatabaseChoice& Choice() const { return choice_; }

 private:
  void OpenRecent();
  void OpenFile();
  void ConnectServer();
  void MakeSample();
  void Choose(DatabaseChoice choice);

  QListWidget* recent_;
  QPushButton* open_;
  DatabaseChoice choice_;
};

// A database as it may be remembered: one that names a password is not.
bool Rememberable(const std::string& database);

}  // namespace app
