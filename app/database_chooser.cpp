#include "app/database_chooser.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressDialog>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "app/db/store.h"
#include "tools/sampledb.h"

namespace app {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QPushButton* Button(const char* name, const QString& text, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setAutoDefault(false);
  return b;
}

}  // namespace

std::string SampleDatabasePath() {
  return (QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/ticket-host/sample.db"))
      .toStdString();
}

bool Rememberable(const std::string& database) { return !database.empty() && db::MaskPassword(database) == database; }

DatabaseChooser::DatabaseChooser(const std::vector<std::string>& recent, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("DatabaseChooser"));
  setWindowTitle(QStringLiteral("选择数据库"));
  auto* column = new QVBoxLayout(this);
  column->addWidget(new QLabel(QStringLiteral("请选择要打开的数据库："), this));
  recent_ = new QListWidget(this);
  recent_->setObjectName(QStringLiteral("recent"));
  recent_->setAccessibleName(QStringLiteral("用过的数据库"));
  for (const std::string& r : recent) {
    auto* item = new QListWidgetItem(Q(db::MaskPassword(r)), recent_);
    item->setData(Qt::UserRole, Q(r));
  }
  recent_->setVisible(!recent.empty());
  column->addWidget(recent_);
  open_ = Button("open", QStringLiteral("打开"), this);
  open_->setEnabled(false);
  open_->setVisible(!recent.empty());
  column->addWidget(open_);
  QPushButton* file = Button("openFile", QStringLiteral("打开数据库文件…"), this);
  QPushButton* server = Button("connect", QStringLiteral("连接服务器…"), this);
  QPushButton* sample = Button("sample", QStringLiteral("创建示例数据库"), this);
  for (QPushButton* b : {file, server, sample}) column->addWidget(b);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
  column->addWidget(buttons);

  connect(recent_, &QListWidget::currentRowChanged, this, [this](int row) { open_->setEnabled(row >= 0); });
  connect(recent_, &QListWidget::itemActivated, this, [this] { OpenRecent(); });
  connect(open_, &QPushButton::clicked, this, [this] { OpenRecent(); });
  connect(file, &QPushButton::clicked, this, [this] { OpenFile(); });
  connect(server, &QPushButton::clicked, this, [this] { ConnectServer(); });
  connect(sample, &QPushButton::clicked, this, [this] { MakeSample(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void DatabaseChooser::Choose(DatabaseChoice choice) {
  choice_ = std::move(choice);
  accept();
}

void DatabaseChooser::OpenRecent() {
  if (QListWidgetItem* item = recent_->currentItem()) Choose({item->data(Qt::UserRole).toString().toStdString(), {}});
}

void DatabaseChooser::OpenFile() {
  QFileDialog dialog(this, QStringLiteral("打开数据库文件"), QDir::homePath(),
                     QStringLiteral("SQLite 数据库 (*.db *.sqlite *.sqlite3);;所有文件 (*)"));
  dialog.setObjectName(QStringLiteral("databaseFile"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  Choose({dialog.selectedFiles().front().toStdString(), {}});
}

void DatabaseChooser::ConnectServer() {
  QDialog ask(this);
  ask.setObjectName(QStringLiteral("server"));
  ask.setWindowTitle(QStringLiteral("连接服务器"));
  auto* form = new QFormLayout(&ask);
  auto* where = new QLineEdit(&ask);
  where->setObjectName(QStringLiteral("connection"));
  where->setPlaceholderText(QStringLiteral("postgresql://用户@主机/数据库 或 host=… dbname=…"));
  auto* password = new QLineEdit(&ask);
  password->setObjectName(QStringLiteral("password"));
  password->setEchoMode(QLineEdit::Password);
  form->addRow(QStringLiteral("连接："), where);
  form->addRow(QStringLiteral("密码："), password);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &ask);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("连接"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
  form->addRow(buttons);
  connect(buttons, &QDialogButtonBox::accepted, &ask, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &ask, &QDialog::reject);
  while (ask.exec() == QDialog::Accepted) {
    const std::string database = where->text().trimmed().toStdString();
    if (database.empty()) continue;
    // The password has a field of its own, kept for this start only: one
    // written into the connection would be remembered with it.
    if (!Rememberable(database)) {
      QMessageBox::warning(&ask, QStringLiteral("提示"), QStringLiteral("请把密码填在密码框中，不要写在连接里。"));
      continue;
    }
    Choose({database, password->text().toStdString()});
    return;
  }
}

void DatabaseChooser::MakeSample() {
  const std::string path = SampleDatabasePath();
  if (!QFileInfo::exists(Q(path))) {
    QDir().mkpath(QFileInfo(Q(path)).absolutePath());
    QProgressDialog progress(QStringLiteral("正在创建示例数据库…"), QString(), 0, 100, this);
    progress.setObjectName(QStringLiteral("sampleProgress"));
    progress.setWindowTitle(QStringLiteral("创建示例数据库"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    sampledb::SampleOptions options;
    options.progress = [&progress](int64_t done, int64_t total) {
      progress.setValue(total > 0 ? static_cast<int>(done * 100 / total) : 100);
      QApplication::processEvents();
    };
    try {
      sampledb::CreateSampleDatabase(path, options);
    } catch (const std::exception& e) {
      progress.close();
      QMessageBox::warning(this, QStringLiteral("提示"), QStringLiteral("无法创建示例数据库：") + Q(e.what()));
      return;
    }
  }
  Choose({path, {}});
}

}  // namespace app
