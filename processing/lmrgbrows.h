// Read access to an image as rows of 24-bit colours, the form every quantizer learns from. The
// reader returns row `row` (0 = top) of the image's width; the pointer stays valid until the next
// call, so a reader may convert each row into one reused buffer.
#pragma once

#include <functional>

#include "image/lmpixelformats.h"

namespace lumora {

using TLMRgbRowReader = std::function<const TRGB*(int row)>;

}  // namespace lumora
