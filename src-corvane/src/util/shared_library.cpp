/*
 * Opens a shared library through dlopen and turns a failure into an error text carrying the
 * loader's own reason.
 */
#include "util/shared_library.hpp"

namespace corvane::util {

Result<void*, std::string> open_shared_library(const char* soname, std::string_view name) {
  // RTLD_NOW makes unresolved symbols fail here rather than at their first call.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle != nullptr) return handle;
  const char* reason = ::dlerror();
  return err(std::string(name) + " cannot be loaded: " + (reason != nullptr ? reason : "unknown error"));
}

}  // namespace corvane::util
