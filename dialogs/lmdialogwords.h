// The ids of the localized words that the open-image dialog shows (image/lmwords.h).
#pragma once

#include <cstdint>

namespace lumora {

inline constexpr std::uint16_t kWordPreview = 0;
inline constexpr std::uint16_t kWordAnimate = 86;
inline constexpr std::uint16_t kWordWindowsVideo = 123;
inline constexpr std::uint16_t kWordFile = 124;
inline constexpr std::uint16_t kWordMem = 125;
inline constexpr std::uint16_t kWordAllGraphicsFiles = 129;
inline constexpr std::uint16_t kWordAllFiles = 130;
inline constexpr std::uint16_t kWordFrames = 138;
inline constexpr std::uint16_t kWordFit = 143;

}  // namespace lumora
