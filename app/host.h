// The host program's pieces: the five host services the plug-in reaches
// through the factory (its settings are in settings.h), the terminal as the desktop, and
// the plug-in library loaded with dlopen.
#pragma once
#include <cstdio>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/settings.h"
#include "host/Interfaces.h"
#include "platform/application.h"
#include "platform/backend.h"
#include "platform/styles.h"

namespace db {
class Store;
}
class TDllWindowOperations;

namespace app {

// Turns the host's report settings on in the window's grid views: the
// split of footers wherever a view names a column to split by, and the
// title.
void ApplyReportSettings(const HostSettings& settings, vcl::TComponent* window);

// The text a user reads of a failure that an event handler let out: a
// database's own text behind "数据库错误：", anything else as it is.
std::string UserMessage(const std::exception& e);

// Where the host's printing service sends a component.
class PrintService {
 public:
  virtual ~PrintService() = default;
  virtual void Print(vcl::TComponent* component, const std::string& unitCode, const std::string& formName) = 0;
  virtual void Preview(vcl::TComponent* component, const std::string& unitCode, const std::string& formName) = 0;
};

// How the host shows a wait message and waits for the database. The
// terminal's writes the message on a stream and runs the work where it is
// called; the desktop's shows a busy indicator and keeps its window
// painting while the work runs on a worker thread.
class WaitDisplay {
 public:
  virtual ~WaitDisplay() = default;
  virtual void Show(const std::string& text) = 0;
  virtual void Hide() = 0;
  // Runs `work` to its end before returning; an exception it throws comes
  // out here. `cancel` (may be empty) asks the work, from this thread, to
  // stop early; a display that lets the user cancel calls it.
  virtual void Wait(const std::function<void()>& work, const std::function<void()>& /*cancel*/) { work(); }
};

// Wait messages on a stream: rewritten in place on a terminal, one line
// each otherwise.
class StreamWaitDisplay : public WaitDisplay {
 public:
  explicit StreamWaitDisplay(std::ostream& out);
  void Show(const std::string& text) override;
  void Hide() override;

 private:
  std::ostream& out_;
  bool tty_;
};

// The five services behind one factory. Interfaces are counted; the host
// keeps them alive, so counts are for checking balance, not for freeing.
class HostServices {
 public:
  // Wait messages go to `messages` until SetWaitDisplay.
  HostServices(const HostSettings& settings, db::Store* store, PrintService* printing, std::ostream& messages = std::cerr);
  ~HostServices();
  host::IFactoryIntf* Factory();
  // Not owned; null puts the stream back.
  void SetWaitDisplay(WaitDisplay* display);
  // Every reference handed out has come back.
  bool Balanced() const;
  // The wait messages shown so far, in order, and the lines logged.
  const std::vector<std::string>& WaitMessages() const;
  const std::vector<std::string>& LogLines() const;
  // A wait message is up now.
  bool Waiting() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Message boxes and messages on a stream; file dialogs answered with the
// command line's file names.
class TerminalBackend : public vcl::TBackend {
 public:
  explicit TerminalBackend(std::ostream& out = std::cerr) : out_(out) {}
  int MessageBox(vcl::TWinControl* parent, const std::string& text, const std::string& caption, unsigned flags) override;
  void ShowMessage(const std::string& text) override;
  void ShowStatus(const std::string& text) override;
  // Rewritten in place on one line, which an empty text ends.
  void ShowProgress(const std::string& text) override;
  bool ExecuteOpenDialog(vcl::TOpenDialog& dialog) override;
  bool ExecuteSaveDialog(vcl::TSaveDialog& dialog) override;
  // Taken front first; a dialog finding none is cancelled.
  std::deque<std::string> fileNames;
  // Status lines shown so far (also written out).
  std::vector<std::string> statuses;
  // Message boxes and messages shown so far.
  int MessagesShown() const { return messages_; }
  const std::string& LastMessage() const { return lastMessage_; }

 private:
  std::ostream& out_;
  int messages_ = 0;
  bool progressShown_ = false;
  std::string lastMessage_;
};

// The plug-in library and its two entries.
class PluginLibrary {
 public:
  using CreateFn = TDllWindowOperations* (*)(vcl::TApplication*, vcl::TScreen*, host::IFactoryIntf*);
  using CloseFn = void (*)();
  // Loads libcombosale.so from beside the executable (or `path`). Throws
  // std::runtime_error with dlerror's text.
  explicit PluginLibrary(const std::string& path = "");
  ~PluginLibrary();
  CreateFn CreateWindow = nullptr;
  CloseFn CloseWindow = nullptr;

 private:
  void* handle_ = nullptr;
};

std::string ExecutableDir();

}  // namespace app
