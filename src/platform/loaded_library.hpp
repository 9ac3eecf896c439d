#pragma once

// Shared libraries loaded when first needed instead of linked: for features
// few runs use, so that the others do not map and relocate them at start-up.

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quib::platform {

// Looks functions up in one loaded library, into typed pointers.
class LibrarySymbols {
 public:
  explicit LibrarySymbols(void* handle) : handle_(handle) {}

  // False when the library has no such function; the first one missing is
  // kept in missing().
  template <class Function>
  bool bind(const char* symbol, Function& function) {
    function = reinterpret_cast<Function>(lookup(symbol));
    if (!function && missing_.empty()) missing_ = symbol;
    return function != nullptr;
  }
  const std::string& missing() const { return missing_; }

 private:
  void* lookup(const char* symbol) const;

  void* handle_;
  std::string missing_;
};

// What loading one library gave: its functions, or why not.
template <class Functions>
struct LoadedLibrary {
  std::optional<Functions> functions;
  std::string loadError;      // the loader's reason when it could not load it
  std::string missingSymbol;  // else the first function it lacks
};

namespace detail {
void* openLibrary(const std::string& name, std::string& error);
void closeLibrary(void* handle);
}  // namespace detail

// The functions `bindAll(LibrarySymbols&, Functions&)` finds in the library
// `name`. The library is loaded at the first call for that name and kept for
// the life of the process (a thread may still be in it, and unloading buys
// nothing); each name is tried once, so a library that cannot be used gives
// the same reason every time after. Safe to call from any thread.
template <class Functions, class BindAll>
const LoadedLibrary<Functions>& loadLibrary(const std::string& name, BindAll bindAll) {
  static std::mutex mutex;
  static std::map<std::string, LoadedLibrary<Functions>> loaded;
  std::lock_guard lock(mutex);
  auto [it, inserted] = loaded.try_emplace(name);
  LoadedLibrary<Functions>& library = it->second;
  if (!inserted) return library;
  void* handle = detail::openLibrary(name, library.loadError);
  if (!handle) return library;
  LibrarySymbols symbols(handle);
  Functions functions{};
  if (bindAll(symbols, functions)) {
    library.functions = functions;
  } else {
    library.missingSymbol = symbols.missing();
    detail::closeLibrary(handle);
  }
  return library;
}

}  // namespace quib::platform
