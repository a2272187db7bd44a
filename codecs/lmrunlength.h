// Run-length coding shared by the codecs whose data is a sequence of packets: a repeat packet (one
// value standing for n equal ones) or a literal packet (n values as they are).
//
// Decoding: each format reads its own packet headers (a callback fills a TLMRunPacket); the shared
// part hands out values a row at a time and carries a packet that runs past the end of a row into
// the next row, so that runs crossing rows (or plane lines) decode as their format defines them.
// A fill never writes beyond the count asked for and never reads beyond its byte source.
//
// Encoding: SplitRuns cuts a row into runs of equal neighbours and the literal stretches between
// them; each format then writes them in its own packets.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "codecs/lmbytesource.h"

namespace lumora {

// The packet being decoded, with what is left of it.
struct TLMRunPacket {
  std::uint32_t Remaining = 0;  // values of the packet not yet handed out
  bool Repeat = false;          // Value stands for all of them; else they follow in the data
  std::array<std::uint8_t, 4> Value{};
};

// count copies of a value of valueBytes bytes (1 to 4) from out on.
inline void RepeatValue(const std::uint8_t* value, int valueBytes, std::uint8_t* out, std::uint32_t count) {
  if (valueBytes == 1) {
    std::memset(out, value[0], count);
    return;
  }
  for (std::uint32_t i = 0; i < count; ++i, out += valueBytes) std::memcpy(out, value, static_cast<std::size_t>(valueBytes));
}

// Fills count values of valueBytes bytes each into out: first the rest of packet, then new packets,
// each read by nextPacket(source, packet), which returns false at the end of the data (a packet of
// no values is skipped). Returns the number of values filled; fewer than count only when the data
// ended. What the last packet has left stays in packet for the next fill.
template <typename TNextPacket>
std::uint32_t FillFromPackets(TLMByteSource& source, TLMRunPacket& packet, int valueBytes, std::uint8_t* out,
                              std::uint32_t count, TNextPacket&& nextPacket) {
  std::uint32_t filled = 0;
  while (filled < count) {
    if (packet.Remaining == 0) {
      if (!nextPacket(source, packet)) break;
      continue;
    }
    const std::uint32_t n = std::min(packet.Remaining, count - filled);
    std::uint8_t* at = out + static_cast<std::size_t>(filled) * valueBytes;
    if (packet.Repeat) {
      RepeatValue(packet.Value.data(), valueBytes, at, n);
    } else {
      const std::size_t wanted = static_cast<std::size_t>(n) * valueBytes;
      const std::size_t got = source.Read(at, wanted);
      if (got < wanted) {
        packet.Remaining = 0;
        return filled + static_cast<std::uint32_t>(got / static_cast<std::size_t>(valueBytes));
      }
    }
    packet.Remaining -= n;
    filled += n;
  }
  return filled;
}

// Cuts count values into runs of at least two equal neighbours, at most maxRun long, and the
// stretches of other values between them, and reports them in order: run(first, length) and
// literals(first, length). equal(i, j) tells whether values i and j are equal.
template <typename TEqual, typename TRun, typename TLiterals>
void SplitRuns(int count, int maxRun, TEqual&& equal, TRun&& run, TLiterals&& literals) {
  int literalStart = 0;
  int x = 0;
  while (x < count) {
    if (x + 1 < count && equal(x, x + 1)) {
      if (x > literalStart) literals(literalStart, x - literalStart);
      int end = x + 1;
      while (end < count && end - x < maxRun && equal(x, end)) ++end;
      run(x, end - x);
      x = literalStart = end;
    } else {
      ++x;
    }
  }
  if (count > literalStart) literals(literalStart, count - literalStart);
}

}  // namespace lumora
