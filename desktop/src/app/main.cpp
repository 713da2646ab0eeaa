#include "app/run.hpp"

namespace velmora_studio {

int main() {
  velmora_studio_lib::run();
  return 0;
}

}  // namespace velmora_studio

int main() { return velmora_studio::main(); }
