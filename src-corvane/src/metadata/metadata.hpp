#pragma once
// The metadata module: the records of .corvane-metadata, their JSON text, the
// locked store and the start-up step.

#include "metadata/json.hpp"        // IWYU pragma: export
#include "metadata/records.hpp"     // IWYU pragma: export
#include "metadata/startup.hpp"     // IWYU pragma: export
#include "metadata/store.hpp"       // IWYU pragma: export
