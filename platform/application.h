// The forms layer, above the controls: the application and screen objects, timers and the message loop,
// message boxes, top-level windows, printers and file dialogs.
#pragma once
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/controlhost.h"
#include "platform/controls.h"
#include "platform/mirror.h"
#include "platform/object.h"

namespace vcl {

class TApplication : public TComponent, public IControlHost {
 public:
  // The application draws on `backend` (not owned; null = the null backend).
  explicit TApplication(TBackend* backend = nullptr);
  ~TApplication() override;

  TBackend& Backend() const { return *backend_; }
  void SetBackend(TBackend* b);
  // The mirrors a toolkit registered; empty without one.
  TMirrorRegistry& Mirrors() override { return mirrors_; }

  const std::string& Title() const { return title_; }
  void SetTitle(std::string t) { title_ = std::move(t); }
  TForm* MainForm() const { return mainForm_.Get(); }
  void SetMainForm(TForm* f);

  int MessageBox(const std::string& text, const std::string& caption, unsigned flags = MB_OK);

  // One pass of the message loop: the toolkit's events, due timers, then
  // posted work (deferred frees). Returns when nothing more is due.
  void ProcessMessages();
  // The same pass without the toolkit's events, for a toolkit whose own
  // event loop drives the application.
  void RunDue();
  // Work to run on the next pass of the loop.
  void Post(std::function<void()> work) override;
  // Runs a user action (a click, a key) as the message loop does: an
  // exception of the general class goes to HandleException.
  void Dispatch(const std::function<void()>& action);
  // The default error handling for event handlers: OnException when set,
  // else ShowException.
  void HandleException(const std::exception& e);
  std::function<void(const std::exception&)> OnException;
  // A message box with the exception's message.
  void ShowException(const std::exception& e);

  bool Terminated() const { return terminated_; }
  void Terminate() { terminated_ = true; }

 private:
  TBackend* backend_;
  TMirrorRegistry mirrors_;
  std::string title_;
  TWeak<TForm> mainForm_;
  std::deque<std::function<void()>> posted_;
  bool terminated_ = false;
};

class TScreen : public TComponent {
 public:
  explicit TScreen(TComponent* owner = nullptr) : TComponent(owner) {}
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetSize(int w, int h) { width_ = w, height_ = h; }
  // Every live form of the process, in creation order.
  int FormCount() const;
  TForm* Forms(int i) const;

 private:
  int width_ = 1280, height_ = 800;
};

// The current application and screen objects. The host's may be made
// current in place of the platform's own (the module does that while bound).
extern TApplication* Application;
extern TScreen* Screen;
// The platform's own objects, current at load.
TApplication* DefaultApplication();
TScreen* DefaultScreen();

void ShowMessage(const std::string& text);
// A line for the desktop's status bar (TBackend::ShowStatus).
void ShowStatus(const std::string& text);
void ShowProgress(const std::string& text);  // TBackend::ShowProgress
int MessageBoxA(HWND window, const std::string& text, const std::string& caption, unsigned flags);
// Top-level window lookup by title (class may be null: any class).
HWND FindWindowA(const std::string* className, const std::string& title);
bool SetWindowTextA(HWND window, const std::string& title);

// A timer fired by the message loop of whatever application runs it.
class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* owner = nullptr);
  ~TTimer() override;
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool e);
  unsigned Interval() const { return interval_; }
  void SetInterval(unsigned ms);
  std::function<void(TObject* sender)> OnTimer;

  // Fires OnTimer when enabled and due; called by ProcessMessages.
  bool FireIfDue(std::chrono::steady_clock::time_point now);
  static std::vector<TTimer*> LiveTimers();

 private:
  bool enabled_ = true;
  unsigned interval_ = 1000;
  std::chrono::steady_clock::time_point due_;
};

// Installed printers, as the desktop knows them.
class TPrinter {
 public:
  std::vector<std::string> Printers() const;
};
TPrinter* Printer();

}  // namespace vcl
