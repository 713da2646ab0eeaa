#pragma once
// Libraries opened when first needed rather than linked, so that every start
// of the program does not pay for loading them and what they pull in.

#include <dlfcn.h>

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace corvane::util {

// Opens <soname> for the rest of the process (it is never closed: callers
// keep the functions they bind). The error reads
// "<name> cannot be loaded: <the loader's reason>".
Result<void*, std::string> open_shared_library(const char* soname, std::string_view name);

// Sets <function> to <symbol> of <library>; false when the library lacks it.
template <class Function>
bool bind_symbol(void* library, const char* symbol, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, symbol));
  return function != nullptr;
}

}  // namespace corvane::util
