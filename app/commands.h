// The host program's commands, callable from tests as they are from main.
#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace app {

// Runs "sample-db", "report", "xls-dump" or "help"; returns the exit status.
int RunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace app
