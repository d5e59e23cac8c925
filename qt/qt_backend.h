// The Qt 6 desktop's services: message boxes, file dialogs, printers,
// top-level windows, timers and posted work from Qt's event loop. The
// mirrors that show controls as widgets are registered apart
// (qt/mirrors.h). Needs a QApplication made by the host before any of it
// is used.
#pragma once
#include <memory>

#include "platform/backend.h"

class QTimer;

namespace qtbackend {

class TQtBackend : public vcl::TBackend {
 public:
  // Starts running the current application's due timers and posted work
  // from Qt's event loop.
  TQtBackend();
  ~TQtBackend() override;

  int MessageBox(vcl::TWinControl* parent, const std::string& text, const std::string& caption,
                 unsigned flags) override;
  void ShowMessage(const std::string& text) override;
  // In the status bar of the process's main windows, for a while.
  void ShowStatus(const std::string& text) override;
  void ShowProgress(const std::string& text) override { ShowStatus(text); }
  bool ExecuteOpenDialog(vcl::TOpenDialog& dialog) override;
  bool ExecuteSaveDialog(vcl::TSaveDialog& dialog) override;
  std::vector<std::string> Printers() override;
  // The process's top-level widgets that show no form (the host's main
  // window).
  vcl::HWND FindWindow(const std::string* className, const std::string& title) override;
  bool SetWindowText(vcl::HWND window, const std::string& title) override;
  void ProcessEvents() override;

 private:
  std::unique_ptr<QTimer> pump_;
};

}  // namespace qtbackend
