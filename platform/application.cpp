#include "platform/application.h"

#include <algorithm>

namespace vcl {

namespace {
TBackend& NullBackend() {
  static TBackend null;
  return null;
}
std::vector<TTimer*>& Timers() {
  static std::vector<TTimer*> timers;
  return timers;
}
}  // namespace

TApplication* DefaultApplication() {
  static TApplication* app = new TApplication(nullptr);  // lives as long as the process
  return app;
}
TScreen* DefaultScreen() {
  static TScreen* screen = new TScreen(nullptr);
  return screen;
}

TApplication* Application = DefaultApplication();
TScreen* Screen = DefaultScreen();

IControlHost& CurrentControlHost() { return *Application; }

TApplication::TApplication(TBackend* backend) : backend_(backend ? backend : &NullBackend()) {}
TApplication::~TApplication() = default;

void TApplication::SetBackend(TBackend* b) { backend_ = b ? b : &NullBackend(); }
void TApplication::SetMainForm(TForm* f) { mainForm_ = f; }

int TApplication::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  return backend_->MessageBox(MainForm(), text, caption, flags);
}

void TApplication::Post(std::function<void()> work) { posted_.push_back(std::move(work)); }

void TApplication::ProcessMessages() {
  backend_->ProcessEvents();
  RunDue();
}

void TApplication::RunDue() {
  auto now = std::chrono::steady_clock::now();
  // A handler may create or free timers: walk a copy, re-checking liveness.
  for (TTimer* t : TTimer::LiveTimers()) {
    auto live = TTimer::LiveTimers();
    if (std::find(live.begin(), live.end(), t) == live.end()) continue;
    Dispatch([&] { t->FireIfDue(now); });
  }
  while (!posted_.empty()) {
    auto work = std::move(posted_.front());
    posted_.pop_front();
    Dispatch(work);
  }
}

void TApplication::Dispatch(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    HandleException(e);
  }
}

void TApplication::HandleException(const std::exception& e) {
  if (OnException) {
    OnException(e);
    return;
  }
  ShowException(e);
}

void TApplication::ShowException(const std::exception& e) {
  backend_->MessageBox(MainForm(), e.what(), title_, MB_OK | MB_ICONERROR);
}

int TScreen::FormCount() const { return static_cast<int>(AllForms().size()); }
TForm* TScreen::Forms(int i) const { return AllForms().at(static_cast<size_t>(i)); }

void ShowMessage(const std::string& text) { Application->Backend().ShowMessage(text); }
void ShowStatus(const std::string& text) { Application->Backend().ShowStatus(text); }
void ShowProgress(const std::string& text) { Application->Backend().ShowProgress(text); }

int MessageBoxA(HWND window, const std::string& text, const std::string& caption, unsigned flags) {
  return Application->Backend().MessageBox(TWinControl::FromHandle(window), text, caption, flags);
}

// The desktop's other windows first, then this process's shown top-level
// forms.
HWND FindWindowA(const std::string* className, const std::string& title) {
  if (HWND h = Application->Backend().FindWindow(className, title)) return h;
  for (TForm* f : AllForms()) {
    if (f->Parent() || !f->Showing() || f->Caption() != title) continue;
    if (className && *className != typeid(*f).name()) continue;
    return f->Handle();
  }
  return 0;
}

bool SetWindowTextA(HWND window, const std::string& title) {
  if (Application->Backend().SetWindowText(window, title)) return true;
  TWinControl* c = TWinControl::FromHandle(window);
  if (!c) return false;
  c->SetCaption(title);
  return true;
}

// ---- TTimer ----

TTimer::TTimer(TComponent* owner) : TComponent(owner) {
  Timers().push_back(this);
  due_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval_);
}

TTimer::~TTimer() { std::erase(Timers(), this); }

void TTimer::SetEnabled(bool e) {
  if (e && !enabled_) due_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval_);
  enabled_ = e;
}

void TTimer::SetInterval(unsigned ms) {
  interval_ = ms;
  due_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval_);
}

bool TTimer::FireIfDue(std::chrono::steady_clock::time_point now) {
  if (!enabled_ || interval_ == 0 || now < due_ || !OnTimer) return false;
  due_ = now + std::chrono::milliseconds(interval_);
  OnTimer(this);
  return true;
}

std::vector<TTimer*> TTimer::LiveTimers() { return Timers(); }

// ---- printers and dialogs ----

std::vector<std::string> TPrinter::Printers() const { return Application->Backend().Printers(); }

TPrinter* Printer() {
  static TPrinter printer;
  return &printer;
}

bool TOpenDialog::Execute() { return Application->Backend().ExecuteOpenDialog(*this); }
bool TSaveDialog::Execute() { return Application->Backend().ExecuteSaveDialog(*this); }

}  // namespace vcl
