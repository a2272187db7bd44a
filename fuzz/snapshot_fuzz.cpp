// Fuzz target of the thumbnail view's snapshot reader. Any bytes are read as a view would read a
// snapshot: signature, version, settings, both picture stores, then every entry record with its
// parameters and metadata text, each stored picture an entry names copied out as a paint would.
// A hostile snapshot may be refused at any step, by a false answer or a stream error; it must never
// fault, hang or allocate beyond the data it holds.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzzsupport.h"
#include "image/lmdictionary.h"
#include "image/lmimagelist.h"
#include "image/lmxbitmaps.h"
#include "io/lmsnapshot.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace {

void read_snapshot(lumora::TStream& stream) {
  using namespace lumora;
  TLMSnapshotReader reader(stream);
  if (!reader.ReadSignature() || !reader.ReadVersion()) return;
  reader.BeginBody();
  reader.ReadSettings();
  TLMVirtualImageList entries("FUZZ", false), displayCache("FUZZ", false);
  if (!reader.ReadStores(entries, displayCache)) return;
  const std::int32_t count = reader.ReadEntryCount();
  TLMSnapshotEntry entry;
  for (std::int32_t i = 0; i < count && reader.ReadEntry(entry); ++i) {
    TLMDictionary metadata;
    metadata.Parse(entry.Metadata);
    for (auto [store, slot] : {std::pair{&entries, entry.StoredSlot}, {&displayCache, entry.DisplaySlot}}) {
      if (TLMImageSlot* picture = store->SlotAt(slot)) {
        TLMBitmap bitmap;
        store->CopyToBitmap(picture, bitmap);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumora::fuzz::LimitDecoding();
  lumora::TMemoryViewStream stream(data, static_cast<std::int64_t>(size));
  try {
    read_snapshot(stream);
  } catch (const lumora::Exception&) {
    // A refusal by a stream error is a clean one.
  }
  return 0;
}
