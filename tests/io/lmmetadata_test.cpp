// The metadata containers and byte layouts on hand-made data: the marker list's write order, IPTC
// datasets parsed from and built into APP13 segments (with and without the Photoshop block,
// extended lengths, broken datasets, the changed flag, texts in either character set), Photoshop
// resources edited in place or replaced, and XMP packets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/lmmetadata.h"
#include "io/lmpersist.h"
#include "io/lmphotoshop.h"
#include "io/lmxmp.h"
#include "platform/bytereader.h"
#include "tests/io/bytebuilder.h"

namespace lumora {
namespace {

using test::IptcDatasets;
using test::PhotoshopSegment;
using test::TBytes;
using TByteVector = std::vector<std::uint8_t>;

constexpr std::uint8_t kAPP1 = 0xE1, kAPP2 = 0xE2, kAPP13 = 0xED, kCOM = 0xFE;

TByteVector icc_chunk(int number, int count) {
  return TBytes().Text("ICC_PROFILE").U8(0).U8(number).U8(count).U8(number * 11);
}

TByteVector bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::string> texts_of(const TLMIPTCInfoList& list) {
  std::vector<std::string> texts;
  for (int i = 0; i < list.Count(); ++i) texts.emplace_back(list.Item(i).Data.begin(), list.Item(i).Data.end());
  return texts;
}

TEST(MarkerList, WrittenByCodeWithIccChunksInOrderAndExifFirstAmongApp1) {
  TLMMarkerList markers;
  const TByteVector xmp = bytes_of("http"), exif = {'E', 'x', 'i', 'f', 0, 0}, other = bytes_of("a");
  markers.AddMarker(kCOM, bytes_of("c"));
  markers.AddMarker(kAPP2, icc_chunk(3, 4));
  markers.AddMarker(kAPP1, xmp);
  markers.AddMarker(kAPP2, icc_chunk(1, 4));
  markers.AddMarker(kAPP13, bytes_of("p"));
  markers.AddMarker(kAPP2, icc_chunk(4, 4));
  markers.AddMarker(kAPP1, exif);
  markers.AddMarker(kAPP2, icc_chunk(2, 4));
  markers.AddMarker(kAPP1, other);
  TLMMarkerList copy;
  copy.Assign(markers);
  copy.SortForWriting();
  const std::vector<TByteVector> order = {exif, xmp, other, icc_chunk(1, 4), icc_chunk(2, 4), icc_chunk(3, 4),
                                          icc_chunk(4, 4), bytes_of("p"), bytes_of("c")};
  ASSERT_EQ(copy.Count(), static_cast<int>(order.size()));
  for (int i = 0; i < copy.Count(); ++i) EXPECT_TRUE(std::ranges::equal(copy.MarkerData(i), order[i])) << i;
  EXPECT_EQ(markers.MarkerType(0), kCOM);  // the copy was deep

  // A chunk header too short to carry a number sorts as any other APP2 segment, where it stood.
  TLMMarkerList shortChunks;
  shortChunks.AddMarker(kAPP2, icc_chunk(2, 2));
  shortChunks.AddMarker(kAPP2, bytes_of("ICC_PROFILE"));
  shortChunks.AddMarker(kAPP2, icc_chunk(1, 2));
  shortChunks.SortForWriting();
  EXPECT_TRUE(std::ranges::equal(shortChunks.MarkerData(0), bytes_of("ICC_PROFILE")));
  EXPECT_TRUE(std::ranges::equal(shortChunks.MarkerData(1), icc_chunk(1, 2)));
}

TEST(IPTC, ParsedWithOrWithoutThePhotoshopBlock) {
  const TByteVector items = IptcDatasets({{25, "sea"}, {25, "boat"}, {120, "A caption"}});
  const TByteVector blocks[] = {
      items,                                                                     // bare, as some writers store it
      PhotoshopSegment({{0x03ED, TByteVector(16, 1)}, {0x0404, items}}),                // behind another resource
      TBytes().Fill(3, 0x1C).Append(items),                                      // a run of tag bytes before the first
  };
  for (const TByteVector& block : blocks) {
    TLMIPTCInfoList list;
    list.AddItem(2, 5, "old");
    EXPECT_TRUE(list.ParseBlock(block));
    EXPECT_FALSE(list.UserChanged());
    EXPECT_EQ(texts_of(list), (std::vector<std::string>{"sea", "boat", "A caption"}));
    EXPECT_EQ(list.Item(2).Record, 2);
    EXPECT_EQ(list.Item(2).Dataset, 120);
  }
  // A resource size that ends in the tag byte does not make the walk start inside the size field.
  const TByteVector sized = PhotoshopSegment({{0x0404, IptcDatasets({{5, std::string(0x1C20 - 5, 'x')}})}});
  TLMIPTCInfoList list;
  ASSERT_TRUE(list.ParseBlock(sized));
  EXPECT_EQ(list.Item(0).Dataset, 5);
  EXPECT_FALSE(TLMIPTCInfoList().ParseBlock(PhotoshopSegment({{0x03ED, TByteVector(16, 1)}})));
}

TEST(IPTC, BrokenDatasetsEndTheListKeepingThoseBefore) {
  const TByteVector good = IptcDatasets({{25, "kept"}});
  const std::vector<TByteVector> tails = {
      TBytes().U8(0x1C).U8(2).U8(25).U16BE(50).Text("short"),        // data past the end
      TBytes().U8(0x1C).U8(2).U8(25).U16BE(0x8000),                   // an extended length of no bytes
      TBytes().U8(0x1C).U8(2).U8(25).U16BE(0x8005).Fill(5, 0),        // of five bytes
      TBytes().U8(0x1C).U8(2).U8(25).U16BE(0x8004).U32BE(0xFFFFFFF0), // of four billion
      TBytes().U8(0x1C).U8(2),                                        // a header cut short
  };
  for (const TByteVector& tail : tails) {
    TBytes block;
    block.Append(good).Append(tail).Append(IptcDatasets({{25, "after"}}));
    TLMIPTCInfoList list;
    EXPECT_TRUE(list.ParseBlock(block.Vector()));
    EXPECT_EQ(texts_of(list), std::vector<std::string>{"kept"});
  }
  // Anything that is not a dataset ends the list too.
  TLMIPTCInfoList list;
  list.ParseBlock(TBytes().Append(good).U8(0).Append(IptcDatasets({{25, "after"}})).Vector());
  EXPECT_EQ(list.Count(), 1);
}

TEST(IPTC, BuiltForJpegWithTheHeaderAndForOtherFormatsWithTheVersion) {
  TLMIPTCInfoList list;
  list.AddItem(2, 0, TByteVector{0, 4});  // the record version: written by the builder itself
  list.AddItem(2, 25, "odd");
  list.AddItem(2, 26, TByteVector{});     // without data: left out
  const TByteVector jpeg = list.BuildBlock(true);
  const TByteVector expectedJpeg = TBytes()
                                       .Text("Photoshop 3.0").U8(0).Text("8BIM").U8(4).U8(4).U8(0).U8(0).U32BE(8)
                                       .U8(0x1C).U8(2).U8(25).U16BE(3).Text("odd");
  EXPECT_EQ(jpeg, expectedJpeg);
  EXPECT_EQ(list.BuildBlock(false), TBytes().U8(0x1C).U8(2).U8(0).U16BE(2).U16BE(2).Append(IptcDatasets({{25, "odd"}})).U8(0).Vector());
  EXPECT_TRUE(TLMIPTCInfoList().BuildBlock(true).empty());

  // Round trips through both forms.
  for (const bool forJpeg : {true, false}) {
    TLMIPTCInfoList read;
    ASSERT_TRUE(read.ParseBlock(list.BuildBlock(forJpeg)));
    EXPECT_EQ(texts_of(read).back(), "odd");
  }
}

TEST(IPTC, DatasetOf40000BytesTakesTheExtendedLength) {
  std::string large(40000, 'x');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 26);
  TLMIPTCInfoList list;
  list.AddItem(2, 120, large);
  list.AddItem(2, 25, std::string(32767, 'k'));  // the longest short length
  const TByteVector block = list.BuildBlock(false);
  const std::size_t at = 7;  // after the record version
  EXPECT_EQ(TByteVector(block.begin() + at, block.begin() + at + 9),
            (TByteVector{0x1C, 2, 120, 0x80, 0x04, 0x00, 0x00, 0x9C, 0x40}));
  const std::size_t second = at + 9 + 40000;
  EXPECT_EQ(TByteVector(block.begin() + second, block.begin() + second + 5), (TByteVector{0x1C, 2, 25, 0x7F, 0xFF}));
  TLMIPTCInfoList read;
  ASSERT_TRUE(read.ParseBlock(block));
  // The record version, then both datasets whole (compared without printing 40 000 characters).
  EXPECT_TRUE(texts_of(read) == (std::vector<std::string>{std::string("\0\2", 2), large, std::string(32767, 'k')}));
}

TEST(IPTC, ChangedFlagAndTextsAndPersistentForm) {
  TLMIPTCInfoList list;
  list.ParseBlock(IptcDatasets({{25, "a"}}));
  EXPECT_FALSE(list.UserChanged());
  list.AddItem(2, 25, "b");
  EXPECT_TRUE(list.UserChanged());
  list.ParseBlock(IptcDatasets({{25, "a"}}));
  TLMIPTCInfoList copy;
  copy.Assign(list);
  EXPECT_TRUE(copy.UserChanged());
  list.Clear();
  EXPECT_TRUE(list.UserChanged());

  // Latin-1 unless the envelope names UTF-8 or the bytes are UTF-8 already.
  TLMIPTCInfoList latin;
  latin.AddItem(2, 25, "Z\xFCrich");
  EXPECT_EQ(latin.Texts(2, 25), std::vector<std::string>{"Z\xC3\xBCrich"});
  TLMIPTCInfoList utf8;
  utf8.AddItem(2, 25, "Z\xC3\xBCrich");
  EXPECT_EQ(utf8.Texts(2, 25), std::vector<std::string>{"Z\xC3\xBCrich"});
  TLMIPTCInfoList declared;
  declared.AddItem(1, 90, "\x1B%G");
  declared.AddItem(2, 120, "\xFC");  // declared UTF-8 wins, even over bytes that are not
  EXPECT_EQ(declared.Texts(2, 120), std::vector<std::string>{"\xFC"});

  TLMPersistWriter writer;
  utf8.Save(writer);
  TLMPersistReader reader(writer.Data());
  TLMIPTCInfoList loaded;
  loaded.Load(reader);
  EXPECT_EQ(loaded, utf8);
  EXPECT_EQ(writer.Data().size(), 4u + 4u + 12u + 7u);
}

TEST(Photoshop, ResolutionIsSetInPlaceAndResourcesReplacedKeepingTheOthers) {
  const TByteVector thumbnail(33, 7), iptc = IptcDatasets({{25, "a"}});
  TByteVector segment = PhotoshopSegment({{0x0409, thumbnail}, {0x03ED, TByteVector(16, 0)}, {0x0404, iptc}, {0x0425, TByteVector(16, 9)}});
  ASSERT_TRUE(SetPhotoshopResolution(segment, 300, 150));
  const auto found = PhotoshopResourceData(segment, kPhotoshopResolutionResource);
  ASSERT_TRUE(found.has_value());
  const TByteVector resolution(found->begin(), found->end());
  EXPECT_EQ(resolution, (TByteVector{0x01, 0x2C, 0, 0, 0, 1, 0, 1, 0x00, 0x96, 0, 0, 0, 1, 0, 1}));
  TByteVector tooShort = PhotoshopSegment({{0x03ED, TByteVector(15, 0)}});
  EXPECT_FALSE(SetPhotoshopResolution(tooShort, 300, 300));

  const TByteVector newIptc = IptcDatasets({{25, "b"}, {25, "c"}});
  const TByteVector replaced = ReplacePhotoshopResource(segment, kPhotoshopIptcResource, newIptc, {kPhotoshopIptcDigestResource});
  EXPECT_EQ(replaced, PhotoshopSegment({{0x0409, thumbnail}, {0x03ED, resolution}, {0x0404, newIptc}}));
  // Removed when empty; added at the end when missing; nothing left gives nothing.
  EXPECT_EQ(ReplacePhotoshopResource(replaced, kPhotoshopIptcResource, {}), PhotoshopSegment({{0x0409, thumbnail}, {0x03ED, resolution}}));
  EXPECT_EQ(ReplacePhotoshopResource(PhotoshopSegment({{0x0409, thumbnail}}), kPhotoshopIptcResource, iptc),
            PhotoshopSegment({{0x0409, thumbnail}, {0x0404, iptc}}));
  EXPECT_TRUE(ReplacePhotoshopResource(PhotoshopSegment({{0x0404, iptc}}), kPhotoshopIptcResource, {}).empty());

  // A block whose resources cannot all be walked is replaced whole; zero padding after the last
  // resource is no damage.
  TByteVector damaged = PhotoshopSegment({{0x0409, thumbnail}});
  damaged.insert(damaged.end(), {'8', 'B', 'I', 'M', 4, 4, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(ReplacePhotoshopResource(damaged, kPhotoshopIptcResource, iptc), PhotoshopSegment({{0x0404, iptc}}));
  TByteVector padded = PhotoshopSegment({{0x0409, thumbnail}});
  padded.insert(padded.end(), 6, 0);
  EXPECT_EQ(ReplacePhotoshopResource(padded, kPhotoshopIptcResource, iptc), PhotoshopSegment({{0x0409, thumbnail}, {0x0404, iptc}}));
  EXPECT_FALSE(PhotoshopResourceData(damaged, kPhotoshopIptcResource).has_value());
}

TEST(Xmp, SegmentsAreRecognisedReadAndBuilt) {
  const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  const TByteVector segment = XmpSegment(packet);
  EXPECT_EQ(segment.size(), 29 + packet.size());
  EXPECT_TRUE(IsXmpSegment(segment));
  EXPECT_EQ(XmpPacketOf(segment), packet);
  const TByteVector extended = TBytes().Text("http://ns.adobe.com/xmp/extension/").U8(0).Fill(40, 'x');
  EXPECT_FALSE(IsXmpSegment(extended));
  EXPECT_FALSE(IsXmpSegment(TByteVector(segment.begin(), segment.begin() + 29)));  // under 30 bytes
  EXPECT_EQ(XmpPacketOf(bytes_of("http://ns.adobe.com/xap/1.0/ without its zero")), "");
}

}  // namespace
}  // namespace lumora
