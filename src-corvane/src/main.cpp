// The standalone backend: `corvane create <NAME>` or `corvane start`.
#include <string>
#include <vector>

#include "startup.hpp"

int main(int argc, char** argv) {
  return corvane::run_corvane(std::vector<std::string>(argv + 1, argv + argc));
}
