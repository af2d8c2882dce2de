// Functions of a library opened at run time (dlopen), looked up by name into typed slots.
#pragma once

#include <dlfcn.h>

#include <type_traits>

namespace kinlet {

class LibrarySymbols {
 public:
  explicit LibrarySymbols(void* library) : library_(library) {}

  // Fills `slot` with the function called `name`, or null when the library lacks it.
  template <typename Function>
  void find(const char* name, Function& slot) {
    void* symbol = library_ != nullptr ? ::dlsym(library_, name) : nullptr;
    complete_ = complete_ && symbol != nullptr;
    slot = reinterpret_cast<std::remove_reference_t<Function>>(symbol);
  }

  // Every function asked for was found.
  bool complete() const { return complete_; }

 private:
  void* library_;
  bool complete_ = true;
};

}  // namespace kinlet
