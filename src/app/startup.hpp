#pragma once

namespace trellisan::app {

// Parses the process arguments, runs the start-up steps, dispatches the command and
// returns the exit status (0 success, 1 command failure, 2 usage error).
int main_entry(int argc, char** argv);

}  // namespace trellisan::app
