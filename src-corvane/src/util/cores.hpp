#pragma once
// The processor cores this process may run on.

namespace corvane::util {

// The cores of the process's affinity mask (hardware_concurrency() counts
// those of the machine, also when the process is confined to fewer); at
// least 1.
unsigned usable_cores();

}  // namespace corvane::util
