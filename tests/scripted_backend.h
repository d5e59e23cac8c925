// The tests' desktop: a backend that records what would have been shown
// and answers dialogs and message boxes from scripts.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "platform/backend.h"

namespace vcl {

// A backend for tests: records what would have been shown and answers
// dialogs and message boxes from scripts.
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

inline int TScriptedBackend::MessageBox(TWinControl* parent, const std::string& text, const std::string& caption, unsigned flags) {
  shown.push_back({"MessageBox", text, caption, flags, reinterpret_cast<HWND>(parent)});  // its Handle()
  if (messageBoxAnswers.empty()) return IDOK;
  int a = messageBoxAnswers.front();
  messageBoxAnswers.erase(messageBoxAnswers.begin());
  return a;
}

inline void TScriptedBackend::ShowMessage(const std::string& text) { shown.push_back({"ShowMessage", text, "", 0, 0}); }
inline void TScriptedBackend::ShowStatus(const std::string& text) { shown.push_back({"Status", text, "", 0, 0}); }
inline void TScriptedBackend::ShowProgress(const std::string& text) { shown.push_back({"Progress", text, "", 0, 0}); }

namespace scripted {
inline bool Answer(std::vector<std::string>& answers, std::vector<int>& filters, TFileDialog& d) {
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
}  // namespace scripted

inline bool TScriptedBackend::ExecuteOpenDialog(TOpenDialog& d) {
  shown.push_back({"OpenDialog", d.Filter, d.Title, 0, 0});
  return scripted::Answer(dialogAnswers, filterAnswers, d);
}

inline bool TScriptedBackend::ExecuteSaveDialog(TSaveDialog& d) {
  shown.push_back({"SaveDialog", d.Filter, d.Title, 0, 0});
  return scripted::Answer(dialogAnswers, filterAnswers, d);
}

inline HWND TScriptedBackend::FindWindow(const std::string* className, const std::string& title) {
  for (const auto& w : windows)
    if (w.title == title && (!className || *className == w.className)) return w.handle;
  return 0;
}

inline bool TScriptedBackend::SetWindowText(HWND window, const std::string& title) {
  for (auto& w : windows)
    if (w.handle == window) {
      retitled.emplace_back(window, title);
      w.title = title;
      return true;
    }
  return false;
}

inline std::vector<TScriptedBackend::Shown> TScriptedBackend::Of(const std::string& kind) const {
  std::vector<Shown> out;
  for (const auto& s : shown)
    if (s.kind == kind) out.push_back(s);
  return out;
}

}  // namespace vcl
