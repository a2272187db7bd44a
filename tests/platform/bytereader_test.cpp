// The bounds-checked field reader never reads outside its range and fails for good once it tried.
#include "platform/bytereader.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/checkedmath.h"

namespace lumora {
namespace {

TEST(ByteReader, EndianFieldsAndStickyFailure) {
  const std::array<std::uint8_t, 7> bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  TLMByteReader reader(bytes);
  EXPECT_EQ(reader.U16LE(), 0x0201);
  EXPECT_EQ(reader.U32BE(), 0x03040506u);
  EXPECT_TRUE(reader.Ok());
  EXPECT_EQ(reader.U16LE(), 0);  // only one byte left
  EXPECT_FALSE(reader.Ok());
  EXPECT_EQ(reader.U8(), 0);
  EXPECT_FALSE(reader.Ok());

  TLMByteReader skipper(bytes);
  skipper.Skip(6);
  EXPECT_EQ(skipper.U8(), 7);
  skipper.Skip(1);
  EXPECT_FALSE(skipper.Ok());
  EXPECT_TRUE(TLMByteReader(bytes).Bytes(8).empty());
}

TEST(CheckedMath, OverflowAndNegativesAreRefused) {
  EXPECT_EQ(CheckedMul(100000, 100000, 3), 30000000000LL);
  EXPECT_FALSE(CheckedMul(std::int64_t{1} << 40, std::int64_t{1} << 30));
  EXPECT_FALSE(CheckedMul(-1, 5));
}

}  // namespace
}  // namespace lumora
