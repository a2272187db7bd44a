// The multi-page PCX container. Page offsets count from the start of the container; a page's data
// runs to the next larger offset of another page, or to the end of the container. Writing builds
// the new container in memory (the existing pages copied around the new one, the table written
// last) and replaces the old one only when that has succeeded.
#include "codecs/dcxfilt.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/lmcodecfailure.h"
#include "codecs/lmcodectable.h"
#include "codecs/pcxfilt.h"
#include "io/lmioparams.h"
#include "io/lmprobe.h"
#include "io/lmprogress.h"
#include "io/lmsignatures.h"
#include "platform/bytereader.h"
#include "platform/streams.h"

namespace lumora {

namespace {

constexpr std::int64_t kEntryBytes = 4;

struct TPage {
  std::int64_t Offset = 0;
  std::int64_t Length = 0;
};

std::string page_name(std::size_t index) { return "page " + std::to_string(index + 1); }

// The pages of the container that the stream holds from its position on (length bytes); fails
// when it is none, has no pages, or points a page outside the data or into the table. The stream
// stays where it was.
std::vector<TPage> read_pages(TStream& stream, std::int64_t length) {
  const std::int64_t start = stream.Position();
  std::array<std::uint8_t, kEntryBytes> identifier{};
  const bool identified =
      ReadFully(stream, identifier.data(), kEntryBytes) == kEntryBytes && LoadU32LE(identifier.data()) == kDcxMagic;
  stream.SetPosition(start);
  if (!identified) FailCodec(TLMFailure::BadHeader, "no multipage PCX identifier");
  const std::vector<std::uint32_t> offsets = DcxPageOffsets(stream);
  if (offsets.empty()) FailCodec(TLMFailure::BadHeader, "a page table without pages");
  // The identifier, the entries and the zero entry that ends them (absent in a full table).
  const std::int64_t tableEnd = kEntryBytes * (1 + static_cast<std::int64_t>(std::min(offsets.size() + 1, kDcxMaxPages)));
  std::vector<std::uint32_t> sorted = offsets;
  std::sort(sorted.begin(), sorted.end());
  std::vector<TPage> pages;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    const std::int64_t offset = offsets[i];
    if (offset >= length)
      FailCodec(TLMFailure::BadHeader, page_name(i) + " starts at byte " + std::to_string(offset) +
                                           ", past the end of the file (" + std::to_string(length) + " bytes)");
    if (offset < tableEnd) FailCodec(TLMFailure::BadHeader, page_name(i) + " starts inside the page table");
    const auto next = std::upper_bound(sorted.begin(), sorted.end(), offsets[i]);
    const std::int64_t end = next == sorted.end() ? length : std::min<std::int64_t>(*next, length);
    pages.push_back({offset, end - offset});
  }
  return pages;
}

std::int64_t data_length(TStream& stream, std::int64_t given) {
  return given >= 0 ? given : std::max<std::int64_t>(stream.Size() - stream.Position(), 0);
}

// The new container: the identifier, the table, and the pages in order with the new one written
// at index. False when the PCX writer failed.
bool build_container(TStream& source, std::int64_t start, const std::vector<TPage>& pages, std::size_t index,
                     const TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress, TMemoryStream& file) {
  std::vector<std::uint8_t> table(static_cast<std::size_t>(kEntryBytes) * (pages.size() + 3), 0);
  StoreU32LE(table.data(), kDcxMagic);
  file.WriteBuffer(table);
  std::vector<std::int64_t> offsets;
  for (std::size_t i = 0; i <= pages.size(); ++i) {
    if (i == index) {
      offsets.push_back(file.Position());
      WritePcxStream(file, bitmap, params, progress);
      if (progress.IsAborting()) return false;
    }
    if (i == pages.size()) break;
    offsets.push_back(file.Position());
    source.SetPosition(start + pages[i].Offset);
    file.CopyFrom(source, pages[i].Length);
  }
  if (file.Size() > UINT32_MAX) FailCodec(TLMFailure::TooLarge, "a multipage PCX file holds at most 4 GB");
  for (std::size_t i = 0; i < offsets.size(); ++i)
    StoreU32LE(file.Memory() + kEntryBytes * static_cast<std::int64_t>(i + 1), static_cast<std::uint32_t>(offsets[i]));
  return true;
}

}  // namespace

void ReadDcxStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress, bool headerOnly,
                   std::int64_t dataLength) {
  GuardCodec(progress, [&] {
    const std::int64_t start = stream.Position();
    const std::vector<TPage> pages = read_pages(stream, data_length(stream, dataLength));
    const int count = static_cast<int>(pages.size());
    const int index = std::clamp(params.ImageIndex(), 0, count - 1);
    const TPage& page = pages[static_cast<std::size_t>(index)];
    stream.SetPosition(start + page.Offset);
    TPcxReadOptions options;
    options.DataLength = page.Length;
    options.HeaderOnly = headerOnly;
    ReadPcxStream(stream, bitmap, params, progress, options);
    params.SetImageCount(count);
    params.SetImageIndex(index);
  });
}

void WriteDcxStream(TStream& stream, const TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  GuardCodec(progress, [&] {
    const std::int64_t start = stream.Position();
    const std::int64_t existing = data_length(stream, -1);
    const std::vector<TPage> pages = existing > 0 ? read_pages(stream, existing) : std::vector<TPage>{};
    if (pages.size() >= kDcxMaxPages)
      FailCodec(TLMFailure::Unsupported, "a multipage PCX file holds at most " + std::to_string(kDcxMaxPages) + " pages");
    const auto index = static_cast<std::size_t>(std::clamp<std::int64_t>(params.ImageIndex(), 0, std::ssize(pages)));
    TMemoryStream file;
    if (!build_container(stream, start, pages, index, bitmap, params, progress, file)) return;
    stream.SetPosition(start);
    stream.SetSize(start);
    if (stream.Write(file.Memory(), file.Size()) != file.Size())
      FailCodec(TLMFailure::FileError, ShortWriteDetail(stream));
    params.SetImageCount(static_cast<int>(pages.size() + 1));
  });
}

void LoadDcxStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   TLMCodecLoadContext& context) {
  ReadDcxStream(stream, bitmap, params, progress, context.HeaderOnly, context.DataLength);
}

void SaveDcxStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   const TLMCodecSaveContext&) {
  WriteDcxStream(stream, bitmap, params, progress);
}

}  // namespace lumora
