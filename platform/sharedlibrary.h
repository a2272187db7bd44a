// A shared library opened when it is first needed (dlopen), so that a program pays nothing for a
// library it does not use (mapping it, its own dependencies, its load-time initialisers) and starts
// when the library is missing: only the library's headers are used at build time, and its symbols
// are reached through a table the user declares with LM_LIBRARY_SYMBOL, one line per symbol:
//
//   struct TZLibrary {
//     TLMSharedLibrary Library{"libz.so.1"};
//     LM_LIBRARY_SYMBOL(Library, deflateInit2_);
//   };
//
// Each member has the symbol's own name and type (a pointer to the function, or to the variable),
// null when the library lacks it. A library, once opened, stays for the life of the process: code
// and data of it may be in use anywhere.
#pragma once

#include <initializer_list>
#include <string>

namespace lumora {

class TLMSharedLibrary {
public:
  // Opens the first of names that loads.
  explicit TLMSharedLibrary(std::initializer_list<const char*> names);
  TLMSharedLibrary(const TLMSharedLibrary&) = delete;
  TLMSharedLibrary& operator=(const TLMSharedLibrary&) = delete;

  // The library opened and every symbol asked for found.
  bool Complete() const { return FHandle != nullptr && FMissing.empty(); }
  // Why the library cannot be used: "libz.so.1 cannot be loaded (...)" or "libz.so.1 has no
  // deflateInit2_"; empty when it can.
  std::string Failure() const;

  template <typename Pointer>
  Pointer Symbol(const char* name) {
    return reinterpret_cast<Pointer>(Address(name));
  }

private:
  void* Address(const char* name);

  void* FHandle = nullptr;
  std::string FName;     // the library opened, else the first name tried
  std::string FError;    // the loader's reason when none could be opened
  std::string FMissing;  // the first symbol not found
};

}  // namespace lumora

// A member of a library's table: the symbol name of the library's header, resolved on construction.
#define LM_LIBRARY_SYMBOL(library, name) decltype(&::name) name = (library).Symbol<decltype(&::name)>(#name)
