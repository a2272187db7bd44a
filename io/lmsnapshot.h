// The persistent form of a thumbnail view's snapshot ("MVIEWSNAPSHOT"), written and read without
// the view: the settings that decide the thumbnail size, room for the caller's own data, the
// stored pictures and (optionally) the display pictures as two picture stores, and one record per
// entry with its parameters when they were saved. The view (views/lmmviewsnapshot.cpp) moves its
// state into and out of these parts; a fuzz target reads hostile snapshots through the reader
// alone.
//
// Layout (integers little-endian): a 32-bit length 13 and "MVIEWSNAPSHOT"; the version byte (80
// when written); the compressed byte (1: everything after it is one zlib stream); then, as the
// version lays them out, the settings, the caller's data, the entry store, the display-cache byte
// and store, the entry count and the entries. Readers accept every version from 1 to 80.
//
// Reading never allocates more than the data it has read plus a fixed chunk: every text is read in
// pieces, counts are not used to reserve, and every slot reference is checked against its store.
// A stream that ends early or holds damaged compressed data raises EReadError (or EStreamError);
// inconsistent contents make the operation answer false.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/lmioparams.h"
#include "platform/colors.h"
#include "platform/streams.h"

namespace lumora {

class TLMVirtualImageList;
class TLMZCompressionStream;
class TLMZDecompressionStream;

inline constexpr std::string_view kSnapshotSignature = "MVIEWSNAPSHOT";
inline constexpr std::uint8_t kSnapshotVersion = 80;

// The view's settings a snapshot carries; those an older version lacks stay empty.
struct TLMSnapshotSettings {
  std::int32_t ThumbWidth = 0, ThumbHeight = 0;
  std::optional<std::int32_t> UpperGap, BottomGap;  // from version 3
  std::optional<std::int32_t> LeftGap, RightGap;    // from version 80
  std::optional<std::int32_t> SideGap, TextMargin;  // from version 7
  std::optional<std::uint8_t> StoreType;            // from version 4
};

// One entry of a snapshot.
struct TLMSnapshotEntry {
  std::int32_t StoredSlot = -1;   // index into the entry store, -1: no stored picture
  std::int32_t DisplaySlot = -1;  // index into the display cache, -1: none (or no cache saved)
  TColor Background = clWhite;
  std::string FileName;
  std::int32_t ImageID = -1;
  double DelayTime = 0;  // milliseconds
  std::int32_t Tag = 0;
  std::string TopText, InfoText, BottomText;
  bool Checked = false;
  std::string Metadata;               // the metadata dictionary as text; empty: none
  std::unique_ptr<TIOParams> Params;  // read: the entry's parameters when the snapshot holds them
};

class TLMSnapshotWriter {
public:
  // Writes the signature, the version and the compressed flag; the rest goes through Body().
  TLMSnapshotWriter(TStream& dest, bool compressed);
  ~TLMSnapshotWriter();
  TLMSnapshotWriter(const TLMSnapshotWriter&) = delete;
  TLMSnapshotWriter& operator=(const TLMSnapshotWriter&) = delete;

  // Where the caller's data goes, between the settings and the stores.
  TStream& Body();
  void WriteSettings(const TLMSnapshotSettings& settings);  // every setting (the current version)
  // The entry store, then whether the display cache follows, and the display cache when given.
  void WriteStores(TLMVirtualImageList& entries, TLMVirtualImageList* displayCache);
  void WriteEntryCount(std::int32_t count);
  // The entry's record (its display slot only when the display cache was written), then whether
  // parameters follow, and params when given.
  void WriteEntry(const TLMSnapshotEntry& entry, const TIOParams* params);
  // Ends the compressed data (a compressed snapshot is incomplete without it).
  void Finish();

private:
  TStream& FDest;
  std::unique_ptr<TLMZCompressionStream> FDeflate;
  bool FDisplayCacheWritten = false;
};

class TLMSnapshotReader {
public:
  explicit TLMSnapshotReader(TStream& source);
  ~TLMSnapshotReader();
  TLMSnapshotReader(const TLMSnapshotReader&) = delete;
  TLMSnapshotReader& operator=(const TLMSnapshotReader&) = delete;

  // Whether the stream starts with the signature (a stream too short to hold one does not).
  bool ReadSignature();
  // The version byte; false for a version this reader does not know.
  bool ReadVersion();
  std::uint8_t Version() const { return FVersion; }
  // Reads the compressed flag; from then on Body() inflates when it is set.
  void BeginBody();
  TStream& Body();
  TLMSnapshotSettings ReadSettings();
  // Loads the entry store and, when the snapshot holds one, the display cache; false when either
  // is inconsistent.
  bool ReadStores(TLMVirtualImageList& entries, TLMVirtualImageList& displayCache);
  bool DisplayCacheIncluded() const { return FDisplayCacheIncluded; }
  // The entry count as stored (not a promise that the entries are there).
  std::int32_t ReadEntryCount();
  // The next entry as its version lays it out; false when it refers to a slot its store lacks or
  // another entry already refers to.
  bool ReadEntry(TLMSnapshotEntry& entry);

private:
  TStream& FSource;
  std::unique_ptr<TLMZDecompressionStream> FInflate;
  std::uint8_t FVersion = 0;
  bool FDisplayCacheIncluded = false;
  // Which slots of each store an entry already refers to.
  std::vector<bool> FStoredTaken, FDisplayTaken;
};

}  // namespace lumora
