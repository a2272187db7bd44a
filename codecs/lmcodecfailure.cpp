// Reading that fails "truncated" by itself, and writing that fails on a short write.
#include "codecs/lmcodecfailure.h"

#include "platform/streams.h"

namespace lumora {

void ReadExact(TStream& stream, void* buffer, std::int64_t count, std::string_view what) {
  if (stream.Read(buffer, count) != count) FailCodec(TLMFailure::Truncated, "the file ends inside the " + std::string(what));
}

std::string ShortWriteDetail(const TStream& stream) {
  const std::string reason = stream.ErrorText();
  return reason.empty() ? "the stream took fewer bytes than written" : reason;
}

bool WriteAll(TStream& stream, const void* bytes, std::size_t count, TProgressRec& progress) {
  if (stream.Write(bytes, static_cast<std::int64_t>(count)) == static_cast<std::int64_t>(count)) return true;
  progress.Abort(TLMFailure::FileError, ShortWriteDetail(stream));
  return false;
}

}  // namespace lumora
