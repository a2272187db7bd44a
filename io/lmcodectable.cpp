// The codec table itself. Each built-in codec adds its row here (see io/lmcodectable.h); ids are
// unique, which a test checks over the whole table.
#include "io/lmcodectable.h"

#include <algorithm>
#include <initializer_list>

namespace lumora {

namespace {

// One row per codec; keep the rows in format-id order.
constexpr std::initializer_list<TLMCodecEntry> kCodecTable = {
};

}  // namespace

std::span<const TLMCodecEntry> CodecTable() { return {kCodecTable.begin(), kCodecTable.size()}; }

const TLMCodecEntry* FindCodec(TIOFormatId id) {
  const auto found = std::find_if(kCodecTable.begin(), kCodecTable.end(),
                                  [id](const TLMCodecEntry& entry) { return entry.Id == id; });
  return found == kCodecTable.end() ? nullptr : found;
}

}  // namespace lumora
