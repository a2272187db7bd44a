// A library opened on first use: its symbols through a table with the header's own types, and a
// missing library or symbol told by name instead of failing the program.
#include "platform/sharedlibrary.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

namespace lumora {
namespace {

struct TZLibrary {
  TLMSharedLibrary Library{"libz-that-is-not-there.so.1", "libz.so.1"};
  LM_LIBRARY_SYMBOL(Library, zlibVersion);
  LM_LIBRARY_SYMBOL(Library, crc32);
};

TEST(SharedLibrary, TheFirstNameThatLoadsServesTheTable) {
  TZLibrary z;
  ASSERT_TRUE(z.Library.Complete()) << z.Library.Failure();
  EXPECT_EQ(z.Library.Failure(), "");
  EXPECT_STREQ(z.zlibVersion(), zlibVersion());
  const char text[] = "lumora";
  EXPECT_EQ(z.crc32(0, reinterpret_cast<const Bytef*>(text), std::strlen(text)),
            crc32(0, reinterpret_cast<const Bytef*>(text), std::strlen(text)));
}

TEST(SharedLibrary, AMissingLibraryOrSymbolIsToldByName) {
  TLMSharedLibrary missing{"libnothing-of-that-name.so.3"};
  EXPECT_FALSE(missing.Complete());
  EXPECT_EQ(missing.Symbol<void (*)()>("anything"), nullptr);
  EXPECT_EQ(missing.Failure().rfind("libnothing-of-that-name.so.3 cannot be loaded (", 0), 0u) << missing.Failure();

  TLMSharedLibrary z{"libz.so.1"};
  EXPECT_NE(z.Symbol<void (*)()>("deflate"), nullptr);
  EXPECT_EQ(z.Symbol<void (*)()>("deflate_of_another_library"), nullptr);
  EXPECT_EQ(z.Symbol<void (*)()>("inflate_of_another_library"), nullptr);
  EXPECT_FALSE(z.Complete());
  EXPECT_EQ(z.Failure(), "libz.so.1 has no deflate_of_another_library");
}

}  // namespace
}  // namespace lumora
