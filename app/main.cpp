// ticket-host: the host program. It loads the report plug-in, docks its
// window, and drives it as the ticket-sales application does; on the
// command line a user runs the report, exports it, prints it, and makes
// or inspects the files it works with.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return app::RunCommand(args, std::cout, std::cerr);
}
