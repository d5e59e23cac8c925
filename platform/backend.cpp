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

}  // namespace vcl
