#include "platform/backend.h"

namespace vcl {

int TBackend::MessageBox(TWinControl*, const std::string&, const std::string&, unsigned) { return IDOK; }
void TBackend::ShowMessage(const std::string&) {}
void TBackend::ShowStatus(const std::string&) {}
void TBackend::ShowProgress(const std::string&) {}
bool TBackend::ExecuteOpenDialog(TOpenDialog&) { return false; }
bool TBackend::ExecuteSaveDialog(TSaveDialog&) { return false; }
std::vector<std::string> TBackend::Printers() { return {}; }

HWND TBackend::FindWindow(const std::string*, const std::string&) { return 0; }
bool TBackend::SetWindowText(HWND, const std::string&) { return false; }

void TBackend::ProcessEvents() {}

// ---- scripted ----

int TScriptedBackend::MessageBox(TWinControl* parent, const std::string& text, const std::string& caption, unsigned flags) {
  shown.push_back({"MessageBox", text, caption, flags, reinterpret_cast<HWND>(parent)});  // its Handle()
  if (messageBoxAnswers.empty()) return IDOK;
  int a = messageBoxAnswers.front();
  messageBoxAnswers.erase(messageBoxAnswers.begin());
  return a;
}

void TScriptedBackend::ShowMessage(const std::string& text) { shown.push_back({"ShowMessage", text, "", 0, 0}); }
void TScriptedBackend::ShowStatus(const std::string& text) { shown.push_back({"Status", text, "", 0, 0}); }
void TScriptedBackend::ShowProgress(const std::string& text) { shown.push_back({"Progress", text, "", 0, 0}); }

namespace {
bool Answer(std::vector<std::string>& answers, std::vector<int>& filters, TFileDialog& d) {
  if (answers.empty()) return false;
  std::string a = answers.front();
  answers.erase(answers.begin());
  if (a == "\x1b") return false;
  d.FileName = a;
  if (!filters.empty()) {
    d.FilterIndex = filters.front();
    filters.erase(filters.begin());
  }
  return true;
}
}  // namespace

bool TScriptedBackend::ExecuteOpenDialog(TOpenDialog& d) {
  shown.push_back({"OpenDialog", d.Filter, d.Title, 0, 0});
  return Answer(dialogAnswers, filterAnswers, d);
}

bool TScriptedBackend::ExecuteSaveDialog(TSaveDialog& d) {
  shown.push_back({"SaveDialog", d.Filter, d.Title, 0, 0});
  return Answer(dialogAnswers, filterAnswers, d);
}

HWND TScriptedBackend::FindWindow(const std::string* className, const std::string& title) {
  for (const auto& w : windows)
    if (w.title == title && (!className || *className == w.className)) return w.handle;
  return 0;
}

bool TScriptedBackend::SetWindowText(HWND window, const std::string& title) {
  for (auto& w : windows)
    if (w.handle == window) {
      retitled.emplace_back(window, title);
      w.title = title;
      return true;
    }
  return false;
}

std::vector<TScriptedBackend::Shown> TScriptedBackend::Of(const std::string& kind) const {
  std::vector<Shown> out;
  for (const auto& s : shown)
    if (s.kind == kind) out.push_back(s);
  return out;
}

}  // namespace vcl
