// The loader's side of TLMSharedLibrary: RTLD_NOW, so that a library missing a dependency fails
// here, at its first use, with the loader's reason, rather than at a later call; RTLD_LOCAL, so that
// its symbols do not stand in for another library's.
#include "platform/sharedlibrary.h"

#include <dlfcn.h>

namespace lumora {

TLMSharedLibrary::TLMSharedLibrary(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (FName.empty()) FName = name;
    if ((FHandle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) != nullptr) {
      FName = name;
      return;
    }
    if (FError.empty())
      if (const char* error = ::dlerror()) FError = error;
  }
}

void* TLMSharedLibrary::Address(const char* name) {
  void* address = FHandle != nullptr ? ::dlsym(FHandle, name) : nullptr;
  if (address == nullptr && FHandle != nullptr && FMissing.empty()) FMissing = name;
  return address;
}

std::string TLMSharedLibrary::Failure() const {
  if (FHandle == nullptr) return FName + " cannot be loaded" + (FError.empty() ? "" : " (" + FError + ")");
  if (!FMissing.empty()) return FName + " has no " + FMissing;
  return {};
}

}  // namespace lumora
