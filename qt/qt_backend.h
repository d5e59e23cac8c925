// The Qt 6 desktop: the backend's services (message boxes, file dialogs,
// printers, top-level windows, timers and posted work from Qt's event loop)
// and the mirrors that show every control as a widget. Needs a
// QApplication made by the host before any of it is used.
#pragma once
#include <memory>

#include "platform/backend.h"
#include "platform/mirror.h"

class QTimer;
class QWidget;

namespace vcl {
class TControl;
}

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

// Registers a mirror for every control family this library shows. Register
// more specific mirrors after it (a grid's) to take their classes over.
void RegisterMirrors(vcl::TMirrorRegistry& registry);

// The widget that shows `control`; null while it has none (its form was
// never shown, or no toolkit is registered).
QWidget* WidgetOf(const vcl::TControl* control);

}  // namespace qtbackend
