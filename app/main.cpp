// ticket-host: the host program. It loads the report plug-in, docks its
// window, and drives it as the ticket-sales application does: as a desktop
// window, or on the command line, where a user runs the report, exports
// it, prints it, and makes or inspects the files it works with.
#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/qt_application.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The one Qt application object, before anything else draws.
  // Help only prints text: it needs none (nor a display).
  std::optional<app::QtApplication> qt;
  const bool help = std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; });
  const std::string command = args.empty() || help ? "" : args[0];
  try {
    if (command == "desktop")
      qt.emplace(std::find(args.begin(), args.end(), "--offscreen") != args.end() ? app::QtApplication::Kind::DesktopOffscreen
                                                                                 : app::QtApplication::Kind::Desktop);
    else if (command == "report")
      qt.emplace(app::QtApplication::Kind::Offscreen);
  } catch (const std::exception& e) {
    std::cerr << "ticket-host: " << e.what() << '\n';
    return 2;
  }
  return app::RunCommand(args, std::cout, std::cerr);
}
