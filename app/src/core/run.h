#pragma once
// Assembles the application on the shell and runs its event loop.
#include <string>
#include <vector>

namespace run {

// Who the program is, fixed at build time (the embedded configuration).
struct GeneratedContext {
  std::string product_name;
  std::string identifier;
  std::string version;
};

// Builds the generated context (on a thread with an 8 MiB stack, see run()).
GeneratedContext inner();

// Runs the program until it ends; returns the exit code.
int run(std::vector<std::string> args);

}  // namespace run
