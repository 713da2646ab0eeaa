// The standalone backend. Its command line grows with the entry module; until
// then it only says how it is meant to be called.
#include <cstdio>

int main(int argc, char** argv) {
  (void)argv;
  std::fprintf(stderr, "Usage: corvane [OPTIONS] <COMMAND>\n\nCommands:\n  create  Create an environment\n  start   Start the backend service\n");
  return argc > 1 ? 2 : 0;
}
