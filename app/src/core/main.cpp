// murrelet: the desktop program.
#include <string>
#include <vector>

#include "core/display_backend.h"
#include "core/run.h"

int main(int argc, char** argv) {
  // Before anything touches the display.
  display_backend::apply_to_environment();
  return run::run(std::vector<std::string>(argv, argv + argc));
}
