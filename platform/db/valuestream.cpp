// Implementation of the field value stream declared in valuestream.h.
#include "platform/db/valuestream.h"

#include "platform/db/dberrors.h"

namespace lumora {

// Forwards stream calls to a shared memory value while keeping a separate position for this
// stream. Each call goes through Value, which locks the weak reference and moves the value to
// FPosition; Read, Write and Seek then save the position the value ended at.
std::shared_ptr<TMemoryStream> TFieldValueStream::Value() const {
  auto value = FValue.lock();
  if (!value) throw EDatabaseError("The record of this blob stream has been posted or cancelled");
  value->SetPosition(FPosition);
  return value;
}

std::int64_t TFieldValueStream::Read(void* buffer, std::int64_t count) {
  const auto value = Value();
  const std::int64_t moved = value->Read(buffer, count);
  // Saved right away, since another stream open on the same value may move its position before the
  // next call here.
  FPosition = value->Position();
  return moved;
}

std::int64_t TFieldValueStream::Write(const void* buffer, std::int64_t count) {
  const auto value = Value();
  const std::int64_t moved = value->Write(buffer, count);
  FPosition = value->Position();
  return moved;
}

std::int64_t TFieldValueStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const auto value = Value();
  FPosition = value->Seek(offset, origin);
  return FPosition;
}

void TFieldValueStream::SetSize(std::int64_t newSize) { Value()->SetSize(newSize); }

std::int64_t TFieldValueStream::Size() { return Value()->Size(); }

}  // namespace lumora
