/*
 * Implements the services a report plug-in calls on its host, the terminal form of the user
 * interface and the loading of the plug-in library. The factory hands out four counted service
 * objects that it owns as members, so they last as long as HostServices. Database calls run
 * through the wait display held by the main service, which a desktop can replace. Output to the
 * terminal and the log passes through VisibleText where it carries outside text. The log falls
 * back to stderr when its file fails.
 */
#include "app/host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits.h>
#include <stdexcept>

#include "app/db/store.h"
#include "host/Counted.h"
#include "platform/application.h"
#include "platform/grid.h"
#include "platform/text.h"

namespace app {

void ApplyReportSettings(const HostSettings& settings, vcl::TComponent* window) {
  for (int i = 0; i < window->ComponentCount(); ++i)
    if (auto* view = dynamic_cast<vcl::TcxCustomGridTableView*>(window->Components(i))) {
      // Only a view that has a split column takes the setting; others keep their state.
      if (view->Report.FooterSplit.Column) view->Report.FooterSplit.Active = settings.paySplit;
      // The plug-in's own outputs (its .xls export) go by the host's title too.
      view->Report.Title = settings.title;
    }
}

// Database errors get a prefix so that the user can tell them from other failures, whose text is
// shown as it is.
std::string UserMessage(const std::exception& e) {
  if (dynamic_cast<const db::DbError*>(&e)) return std::string("数据库错误：") + e.what();
  return e.what();
}

// ---- the services ----

namespace {

template <class I>
using Counted = host::Counted<I>;

// One event, one line of the log's fields: a line break (an error text from
// a driver), a tab (the field separator) or an escape sequence from the
// database is written escaped ("\n", "\t", "\x1b"), a backslash doubled, and
// what else a terminal would act on made visible.
std::string LogText(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char ch : text) {
    // char may be signed, which would make the bytes of Chinese text negative and send them to the
    // escapes. As unsigned they are 0x80 or more and pass unchanged.
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7F && c != '\\') {
      escaped += ch;
      continue;
    }
    switch (c) {
      // Doubled so that a backslash in the text cannot be taken for the start of an escape.
      case '\\': escaped += "\\\\"; break;
      case '\t': escaped += "\\t"; break;
      case '\n': escaped += "\\n"; break;
      case '\r': escaped += "\\r"; break;
      default: {
        static const char kHex[] = "0123456789abcdef";
        // Two hex digits, high one first: 0x1b gives 1 and 11, written as \x1b.
        escaped += "\\x";
        escaped += kHex[c >> 4];
        escaped += kHex[c & 15];
      }
    }
  }
  return vcl::VisibleText(escaped);
}

class Log : public Counted<host::ILogIntf> {
 public:
  explicit Log(std::string path) : path_(std::move(path)) {}
  // A log that cannot be written must not break the operation that logs:
  // the line is kept and the failure said once on stderr.
  void WriteLog(const char* text, int32_t) override {
    // Kept before the file is touched, so LogLines has the line even when writing fails.
    lines.emplace_back(text);
    // The file is opened by the first line, not by the constructor, and appended to. failed_ stays
    // set after an error, so neither the opening nor the message is repeated.
    if (!out_.is_open() && !failed_) {
      out_.open(path_, std::ios::app);
      if (!out_) {
        failed_ = true;
        std::cerr << "ticket-host: cannot open the log file " << path_ << "; logging to stderr\n";
      }
    }
    if (failed_) {
      std::cerr << "[log] " << LogText(text) << '\n';
      return;
    }
    out_ << vcl::FormatDateTime(vcl::Now()) << '\t' << LogText(text) << '\n';
    // Flushed for each line, so a write error shows in the check below and the line is in the file
    // if the program stops later.
    out_.flush();
    if (!out_) {  // a full disk, a quota, a device that refuses writes
      // Saved first, since the output that follows may change errno.
      const int error = errno;
      failed_ = true;
      std::cerr << "ticket-host: cannot write the log file " << path_ << " (" << std::strerror(error)
                << "); logging to stderr\n[log] " << LogText(text) << '\n';
    }
  }
  std::vector<std::string> lines;

 private:
  std::string path_;
  std::ofstream out_;
  bool failed_ = false;
};

class Printer : public Counted<host::IPrinterIntf> {
 public:
  explicit Printer(PrintService* s) : service_(s) {}
  void PrintReport(vcl::TComponent* c, int32_t, const char* unit, const char* form) override {
    Service().Print(c, unit, form);
  }
  void PreviewReport(vcl::TComponent* c, int32_t, const char* unit, const char* form) override {
    Service().Preview(c, unit, form);
  }

 private:
  PrintService& Service() {
    // A host may be built without printing; that becomes an error only when a report asks for it.
    if (!service_) throw std::runtime_error("this host has no printing service");
    return *service_;
  }
  PrintService* service_;
};

// Holds the style sheets and the wait message state. stream_ is declared before display_, which
// points to it from the start.
class Main : public Counted<host::IMainIntf> {
 public:
  explicit Main(std::ostream& out) : stream_(out), display_(&stream_) {
    const char* names[] = {"表格视图", "树形列表", "带区表格视图", "纵向表格"};
    // Makes one sheet of each kind. The names above and the cases below go by the same index, so
    // their order has to agree. The repository is passed as the owner of each object made here.
    for (int i = 0; i < 4; ++i) {
      vcl::TcxCustomStyleSheet* sheet;
      switch (i) {
        case 0: sheet = new vcl::TcxGridTableViewStyleSheet(&repository_); break;
        case 1: sheet = new vcl::TcxTreeListStyleSheet(&repository_); break;
        case 2: sheet = new vcl::TcxGridBandedTableViewStyleSheet(&repository_); break;
        default: sheet = new vcl::TcxVerticalGridStyleSheet(&repository_); break;
      }
      sheet->Caption = names[i];
      auto* header = new vcl::TcxStyle(&repository_);
      header->Color = 0xF0E0D0;
      sheet->Header = header;
      auto* content = new vcl::TcxStyle(&repository_);
      content->Color = vcl::clWhite;
      sheet->Content = content;
    }
  }
  void ShowWaitMessage(const char* text) override {
    // Each message is kept after it is hidden; WaitMessages returns the list.
    shown.emplace_back(text);
    waiting = true;
    display_->Show(text);
  }
  void HideWaitMessage() override {
    waiting = false;
    display_->Hide();
  }
  vcl::TcxStyleRepository* GetStyleRepository() override { return &repository_; }
  WaitDisplay& Display() { return *display_; }
  // Null brings back the built-in stream display. A display passed in is not owned and must stay
  // alive while it is set.
  void SetDisplay(WaitDisplay* d) { display_ = d ? d : &stream_; }
  std::vector<std::string> shown;
  bool waiting = false;

 private:
  StreamWaitDisplay stream_;
  WaitDisplay* display_;
  vcl::TcxStyleRepository repository_;
};

// The database service, with the SQL taken by its length too (IDbIntf2).
class Db : public Counted<host::IDbIntf2> {
 public:
  Db(db::Store* store, bool styleSheets, Main& main) : store_(store), styleSheets_(styleSheets), main_(main) {}
  host::HRESULT QueryInterface(const host::TGUID& iid, void** out) override {
    // Only the wider interface is answered here; other ids go to the base class.
    if (iid != host::IID_IDbIntf2) return Counted::QueryInterface(iid, out);
    // The caller gets a counted reference and has to release it.
    AddRef();
    *out = static_cast<host::IDbIntf2*>(this);
    return host::S_OK;
  }
  int32_t StyleSheetsEnabled() override { return styleSheets_ ? 1 : 0; }
  // Takes the text up to its null byte; the overload below goes by the given length.
  vcl::TDataSet* OpenDataSet(const char* sql) override { return Open(sql); }
  vcl::TDataSet* OpenDataSet(const char* sql, size_t length) override { return Open(std::string_view(sql, length)); }

 private:
  // Runs the query under the current wait display and hands the data set to the caller.
  vcl::TDataSet* Open(std::string_view sql) {
    if (!store_) throw std::runtime_error("no database is configured (setting database)");
    // The store is used by one thread at a time: the caller waits here.
    vcl::Owned<vcl::TDataSet> result;
    // The first function does the work and the second cancels it. The work writes to result by
    // reference, so it must be over when Wait returns.
    main_.Display().Wait([&] { result = store_->OpenDataSet(sql); }, [this] { store_->Cancel(); });
    // Ownership passes to the caller with the raw pointer; if the query throws, result frees
    // whatever it holds.
    return result.release();
  }
  db::Store* store_;
  bool styleSheets_;
  Main& main_;
};

// The members' order matters: db keeps a reference to main, so main is built before it and
// destroyed after it.
class FactoryImpl : public Counted<host::IFactoryIntf> {
 public:
  FactoryImpl(const HostSettings& s, db::Store* store, PrintService* printing, std::ostream& out)
      : log(s.logFile), printer(printing), main(out), db(store, s.styleSheets, main) {}
  host::ILogIntf* GetLogIntf() override { return Give(log); }
  host::IPrinterIntf* GetPrinterIntf() override { return Give(printer); }
  host::IMainIntf* GetMainIntf() override { return Give(main); }
  host::IDbIntf* GetDbIntf() override { return Give(db); }
  Log log;
  Printer printer;
  Main main;
  Db db;

 private:
  template <class T>
  T* Give(T& t) {
    // One reference is counted for the caller on each request; Balanced tells whether they have
    // all been given back.
    t.AddRef();
    return &t;
  }
};

}  // namespace

struct HostServices::Impl {
  Impl(const HostSettings& s, db::Store* store, PrintService* p, std::ostream& out) : factory(s, store, p, out) {}
  FactoryImpl factory;
};

HostServices::HostServices(const HostSettings& settings, db::Store* store, PrintService* printing, std::ostream& messages)
    : impl_(std::make_unique<Impl>(settings, store, printing, messages)) {}
// Defined where Impl is complete, as the unique_ptr needs that to delete it.
HostServices::~HostServices() = default;
host::IFactoryIntf* HostServices::Factory() { return &impl_->factory; }

// True when no reference to any of the four services is outstanding.
bool HostServices::Balanced() const {
  const auto& f = impl_->factory;
  return f.log.refs == 0 && f.printer.refs == 0 && f.main.refs == 0 && f.db.refs == 0;
}

const std::vector<std::string>& HostServices::WaitMessages() const { return impl_->factory.main.shown; }
bool HostServices::Waiting() const { return impl_->factory.main.waiting; }
void HostServices::SetWaitDisplay(WaitDisplay* display) { impl_->factory.main.SetDisplay(display); }

// Control sequences are used only when the stream is std::cerr itself and descriptor 2 is a
// terminal; a file or a string stream gets plain lines.
StreamWaitDisplay::StreamWaitDisplay(std::ostream& out) : out_(out), tty_(&out == &std::cerr && isatty(2) != 0) {}

void StreamWaitDisplay::Show(const std::string& text) {
  if (tty_)
    out_ << "\r\033[K" << text << std::flush;
  else
    out_ << text << '\n';
}

void StreamWaitDisplay::Hide() {
  if (tty_) out_ << "\r\033[K" << std::flush;
}
const std::vector<std::string>& HostServices::LogLines() const { return impl_->factory.log.lines; }

// ---- the terminal ----

// What the host shows carries database and file text: it reaches the
// terminal with its control characters made visible, one message a line.
int TerminalBackend::MessageBox(vcl::TWinControl*, const std::string& text, const std::string& caption, unsigned) {
  ++messages_;
  // The text is kept as it came; only the printed copy has its control characters made visible.
  lastMessage_ = text;
  out_ << "[" << vcl::VisibleText(caption) << "] " << vcl::VisibleText(text) << '\n';
  // Nobody is asked on the terminal: every message box counts as answered with OK.
  return vcl::IDOK;
}

void TerminalBackend::ShowMessage(const std::string& text) {
  ++messages_;
  lastMessage_ = text;
  out_ << vcl::VisibleText(text) << '\n';
}

void TerminalBackend::ShowProgress(const std::string& text) {
  // An empty text ends the progress line. The line break is written only if progress was shown, so
  // a second end adds no blank line.
  if (text.empty()) {
    if (progressShown_) out_ << '\n' << std::flush;
    progressShown_ = false;
    return;
  }
  out_ << '\r' << vcl::VisibleText(text) << std::flush;
  progressShown_ = true;
}

void TerminalBackend::ShowStatus(const std::string& text) {
  statuses.push_back(text);
  out_ << vcl::VisibleText(text) << '\n';
}

namespace {
// Answers a file dialog with the next name queued in advance and uses it up. An empty queue acts
// like a cancelled dialog.
bool NextFileName(std::deque<std::string>& names, vcl::TFileDialog& dialog) {
  if (names.empty()) return false;
  dialog.FileName = names.front();
  names.pop_front();
  return true;
}
}  // namespace

bool TerminalBackend::ExecuteOpenDialog(vcl::TOpenDialog& dialog) { return NextFileName(fileNames, dialog); }
bool TerminalBackend::ExecuteSaveDialog(vcl::TSaveDialog& dialog) { return NextFileName(fileNames, dialog); }

// ---- the plug-in library ----

std::string ExecutableDir() {
  char buf[PATH_MAX];
  // readlink adds no null byte, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  // Cuts at the last slash: /opt/x/bin/app gives /opt/x/bin.
  return p.substr(0, p.rfind('/'));
}

PluginLibrary::PluginLibrary(const std::string& path) {
  // Beside the executable in the build tree; installed, in the private
  // library folder beside bin/.
  std::string file = path;
  // A path given by the caller is used as it is, without a search. If neither default exists, file
  // keeps the first one, and the load error is about that.
  if (file.empty()) {
    file = ExecutableDir() + "/libcombosale.so";
    if (const std::string installed = ExecutableDir() + "/../lib/ticket-host/libcombosale.so";
        access(file.c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0)
      file = installed;
  }
  // RTLD_NOW makes unresolved symbols fail here rather than at the first call; RTLD_LOCAL keeps
  // the plug-in's symbols from other libraries.
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) throw std::runtime_error(std::string("cannot load the report plug-in: ") + dlerror());
  // Looked up by the plain name, so the plug-in must export it unmangled. The cast is unchecked:
  // the signature has to agree with CreateFn.
  CreateWindow = reinterpret_cast<CreateFn>(dlsym(handle_, "CreateWindow"));
  CloseWindow = reinterpret_cast<CloseFn>(dlsym(handle_, "CloseWindow"));
  if (!CreateWindow || !CloseWindow) {
    // A constructor that throws is not followed by the destructor, so the handle is closed here.
    dlclose(handle_);
    throw std::runtime_error("the report plug-in " + file + " lacks CreateWindow or CloseWindow");
  }
}

PluginLibrary::~PluginLibrary() {
  // Unloads the plug-in's code, so its windows must be closed and its function pointers out of use
  // by then.
  if (handle_) dlclose(handle_);
}

}  // namespace app
