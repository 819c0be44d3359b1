#pragma once
// The desktop application: data directory, single-instance lock, core, window, event loop.
namespace framework {

// Returns the process exit code.
int run(int argc, char** argv);

}  // namespace framework
