#include "app/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/text.h"

namespace app {

bool HostSettings::Set(const std::string& key, const std::string& value) {
  auto flag = [&](bool& b) {
    std::string lower = value;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "on" || lower == "1" || lower == "true" || lower == "yes")
      b = true;
    else if (lower == "off" || lower == "0" || lower == "false" || lower == "no")
      b = false;
    else
      throw std::invalid_argument("setting " + key + " takes on or off, not '" + vcl::VisibleText(value) + "'");
    return true;
  };
  if (key == "database") return database = value, true;
  if (key == "statement-timeout") {
    int64_t seconds;
    if (!vcl::TryParseInteger(value, seconds) || seconds < 0 || seconds > 86400)
      throw std::invalid_argument("setting statement-timeout takes whole seconds (0: no limit), not '" + vcl::VisibleText(value) + "'");
    statementTimeout = std::chrono::seconds(seconds);
    return true;
  }
  if (key == "log") return logFile = value, true;
  if (key == "style-sheets") return flag(styleSheets);
  if (key == "printer") return printer = value, true;
  if (key == "pdf") return pdfFile = value, true;
  if (key == "preview-dir") return previewDir = value, true;
  if (key == "title") return title = value, true;
  if (key == "unit-code") return unitCode = value, true;
  if (key == "pay-split") return flag(paySplit);
  if (key == "page-per-group") return flag(pagePerGroup);
  return false;
}

void HostSettings::Parse(std::string_view text, const std::string& origin) {
  // Editors on other systems save UTF-8 with a byte-order mark.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  int n = 0;
  while (!text.empty()) {
    ++n;
    const size_t eol = text.find('\n');
    const std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    std::string t = vcl::Trim(line);
    if (t.empty() || t[0] == '#') continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos) throw std::runtime_error(origin + ":" + std::to_string(n) + ": expected key = value");
    std::string key = vcl::Trim(t.substr(0, eq)), value = vcl::Trim(t.substr(eq + 1));
    if (!Set(key, value)) throw std::runtime_error(origin + ":" + std::to_string(n) + ": unknown setting '" + vcl::VisibleText(key) + "'");
  }
}

void HostSettings::LoadFile(const std::string& path) {
  auto fail = [&](const std::string& why) { throw std::runtime_error("cannot read settings file " + path + ": " + why); };
  auto checkType = [&](const struct stat& st) {
    if (S_ISDIR(st.st_mode)) fail("it is a folder");
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) fail("not a regular file");
  };
  // Before opening: opening a device may already do something. A pipe's
  // open waits for its writer, as any reader of a pipe does.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) fail(std::strerror(errno));
  checkType(st);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) fail(std::strerror(errno));
  std::string text;
  try {
    if (::fstat(fd, &st) != 0) fail(std::strerror(errno));
    checkType(st);  // the name may have been replaced meanwhile
    char buf[65536];
    for (;;) {
      const ssize_t got = ::read(fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) fail(std::strerror(errno));
      if (got == 0) break;
      text.append(buf, static_cast<size_t>(got));
      if (text.size() > kMaxFileBytes) fail("larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB");
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  Parse(text, path);
}

}  // namespace app
