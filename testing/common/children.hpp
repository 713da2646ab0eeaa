#pragma once
// Children that a test started through the backend's process layer and left
// running. Linked whole into every test program, so that each program ends
// by stopping them, pass or fail: a child of a failed test that inherited
// ctest's output pipe would otherwise keep the run waiting until it ends by
// itself.

namespace corvane::testing {

// SIGKILLs every running child of the process layer with its descendants
// and collects them.
void kill_running_children();

}  // namespace corvane::testing
