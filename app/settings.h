// The host program's settings: command-line options or a settings file of
// "key = value" lines.
#pragma once
#include <chrono>
#include <string>
#include <string_view>

namespace app {

struct HostSettings {
  std::string database;                // SQLite file, or a postgresql:// URI / libpq keyword string
  std::chrono::milliseconds statementTimeout{0};  // a query running longer is cancelled; 0: no limit
  std::string logFile = "ticket-host.log";
  bool styleSheets = true;             // views take the host's style sheets
  std::string printer;                 // a printer name; empty: the default
  std::string pdfFile;                 // print to this PDF instead of a printer
  std::string previewDir;              // preview pages are written here
  std::string title;                   // report title; empty: the window's caption
  std::string unitCode;                // handed to the window
  bool paySplit = false;               // footers split their sums by payment type
  bool pagePerGroup = false;           // each agency starts a printed page

  // A settings file is small text: a regular file or a pipe, at most
  // kMaxFileBytes; a device or a folder is refused before it is read.
  static constexpr size_t kMaxFileBytes = 1 << 20;
  // Throws std::runtime_error naming the file and line.
  void LoadFile(const std::string& path);
  // "key = value" lines; '#' starts a comment. Throws on unknown keys and
  // lines without '='; `origin` names the text in messages.
  void Parse(std::string_view text, const std::string& origin);
  // Sets one setting by its key; false for an unknown key.
  bool Set(const std::string& key, const std::string& value);
};

}  // namespace app
