/*
 * Wraps the dynamic loader for loadLibrary.
 */
#include "platform/loaded_library.hpp"

#include <dlfcn.h>

namespace quib::platform {

void* LibrarySymbols::lookup(const char* symbol) const {
  return ::dlsym(handle_, symbol);
}

namespace detail {

void* openLibrary(const std::string& name, std::string& error) {
  // RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than at a
  // first call.
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = ::dlerror();
    // dlerror may give null, so the error is never left empty.
    error = reason ? reason : "not found";
  }
  return handle;
}

void closeLibrary(void* handle) {
  ::dlclose(handle);
}

}  // namespace detail
}  // namespace quib::platform
