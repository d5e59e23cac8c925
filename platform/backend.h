// The desktop's services: what only a desktop can answer (message boxes,
// file dialogs, printers, other programs' windows) and its event pump.
// Showing controls is the mirrors' business (platform/mirror.h).
//
// TBackend itself is the null backend: nothing is shown, message boxes
// answer OK, dialogs are cancelled, there are no printers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/object.h"

namespace vcl {

class TWinControl;

using HWND = std::uintptr_t;  // 0 = no window

// Message box flags and answers, with their Windows values.
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7;

// File dialogs; Execute asks the current application's desktop.
class TFileDialog : public TComponent {
 public:
  explicit TFileDialog(TComponent* owner = nullptr) : TComponent(owner) {}
  std::string DefaultExt, Title, Filter, FileName, InitialDir;
  int FilterIndex = 1;
  virtual bool Execute() = 0;
};
class TOpenDialog : public TFileDialog {
 public:
  using TFileDialog::TFileDialog;
  bool Execute() override;
};
class TSaveDialog : public TFileDialog {
 public:
  using TFileDialog::TFileDialog;
  bool Execute() override;
};

class TBackend {
 public:
  virtual ~TBackend() = default;

  // parent may be null (no owner window).
  virtual int MessageBox(TWinControl* parent, const std::string& text, const std::string& caption, unsigned flags);
  virtual void ShowMessage(const std::string& text);
  // A line for the status bar: what an operation has done ("已导出 12 行到 …").
  virtual void ShowStatus(const std::string& text);
  // How far long work has come ("导出：120000 / 912970 行"), each call
  // replacing the one before; an empty text ends it.
  virtual void ShowProgress(const std::string& text);
  // True and the dialog's FileName set when the user confirmed.
  virtual bool ExecuteOpenDialog(TOpenDialog& dialog);
  virtual bool ExecuteSaveDialog(TSaveDialog& dialog);
  virtual std::vector<std::string> Printers();

  // Top-level windows of the desktop that are no form of this process
  // (FindWindowA looks at the forms when the desktop knows none); the null
  // desktop has none.
  virtual HWND FindWindow(const std::string* className, const std::string& title);
  virtual bool SetWindowText(HWND window, const std::string& title);

  // Runs the toolkit's pending events once (called by ProcessMessages).
  virtual void ProcessEvents();
};

// Forwards every call to a target backend, so that a subclass overrides a
// part (a test answers the dialogs, the real desktop does the rest).
class TBackendWrapper : public TBackend {
 public:
  explicit TBackendWrapper(TBackend& target) : target_(&target) {}
  TBackend& Target() const { return *target_; }

  int MessageBox(TWinControl* parent, const std::string& text, const std::string& caption, unsigned flags) override {
    return target_->MessageBox(parent, text, caption, flags);
  }
  void ShowMessage(const std::string& text) override { target_->ShowMessage(text); }
  void ShowStatus(const std::string& text) override { target_->ShowStatus(text); }
  void ShowProgress(const std::string& text) override { target_->ShowProgress(text); }
  bool ExecuteOpenDialog(TOpenDialog& dialog) override { return target_->ExecuteOpenDialog(dialog); }
  bool ExecuteSaveDialog(TSaveDialog& dialog) override { return target_->ExecuteSaveDialog(dialog); }
  std::vector<std::string> Printers() override { return target_->Printers(); }
  HWND FindWindow(const std::string* className, const std::string& title) override {
    return target_->FindWindow(className, title);
  }
  bool SetWindowText(HWND window, const std::string& title) override { return target_->SetWindowText(window, title); }
  void ProcessEvents() override { target_->ProcessEvents(); }

 private:
  TBackend* target_;
};

// A backend for tests and for the command line: records what would have
// been shown and answers dialogs and message boxes from scripts.
class TScriptedBackend : public TBackend {
 public:
  struct Shown {
    std::string kind;  // "MessageBox", "ShowMessage", "Status", "Progress", "OpenDialog", "SaveDialog"
    std::string text;
    std::string caption;
    unsigned flags = 0;
    HWND parent = 0;
  };
  std::vector<Shown> shown;
  std::vector<int> messageBoxAnswers;       // taken front first; IDOK when empty
  std::vector<std::string> dialogAnswers;   // a file name, or "\x1b" for cancel; cancel when empty
  std::vector<int> filterAnswers;           // the filter chosen with each file name; the dialog's own when empty
  std::vector<std::string> printers;
  struct Window {
    HWND handle;
    std::string className, title;
  };
  std::vector<Window> windows;  // the desktop's other top-level windows
  std::vector<std::pair<HWND, std::string>> retitled;

  int MessageBox(TWinControl* parent, const std::string& text, const std::string& caption, unsigned flags) override;
  void ShowMessage(const std::string& text) override;
  void ShowStatus(const std::string& text) override;
  void ShowProgress(const std::string& text) override;
  bool ExecuteOpenDialog(TOpenDialog& dialog) override;
  bool ExecuteSaveDialog(TSaveDialog& dialog) override;
  std::vector<std::string> Printers() override { return printers; }
  HWND FindWindow(const std::string* className, const std::string& title) override;
  bool SetWindowText(HWND window, const std::string& title) override;

  // What was shown of a kind, in order.
  std::vector<Shown> Of(const std::string& kind) const;
};

}  // namespace vcl
