// Prints where this process finds its resources: Paths.resources, Paths.ui and Paths.dev,
// one a line.

#include <iostream>

#include "state/Paths.h"

int main() {
  std::cout << hub::Paths::resources().string() << '\n'
            << hub::Paths::ui().string() << '\n'
            << hub::Paths::dev().string() << '\n';
  return 0;
}
