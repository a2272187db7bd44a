// The stream that CreateBlobStream returns for writing: it reads and writes the value of one field
// of the record being appended, which the table keeps until Post stores it or Cancel drops it.
//
// The stream refers to that value weakly: it cannot keep a posted or cancelled record alive, and
// using it afterwards raises EDatabaseError instead of writing into a value nobody will store.
// Each stream has its own position; the value's size is shared by all streams open on it.
#pragma once

#include <memory>

#include "platform/streams.h"

namespace lumora {

class TFieldValueStream : public TStream {
public:
  explicit TFieldValueStream(std::weak_ptr<TMemoryStream> value) : FValue(std::move(value)) {}

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void SetSize(std::int64_t newSize) override;
  std::int64_t Size() override;

private:
  // The value at this stream's position; raises when its record is gone.
  std::shared_ptr<TMemoryStream> Value() const;

  std::weak_ptr<TMemoryStream> FValue;
  std::int64_t FPosition = 0;
};

}  // namespace lumora
