// Any bytes as a settings file: they parse or are refused with a message
// (runtime_error for a line, invalid_argument for a value), never anything
// else; what is taken is trimmed and keeps to its line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "app/settings.h"

namespace {
bool Clean(const std::string& s) {
  auto space = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  return s.find('\n') == std::string::npos && (s.empty() || (!space(s.front()) && !space(s.back())));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  app::HostSettings s;
  try {
    s.Parse(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.conf");
  } catch (const std::invalid_argument&) {
    return 0;
  } catch (const std::runtime_error&) {
    return 0;
  }
  for (const std::string* v : {&s.database, &s.printer, &s.pdfFile, &s.previewDir, &s.title, &s.unitCode})
    if (!Clean(*v)) std::abort();
  if (s.logFile != "ticket-host.log" && !Clean(s.logFile)) std::abort();
  return 0;
}
