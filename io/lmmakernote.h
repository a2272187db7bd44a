// The maker note of a photo (tag 37500 of its EXIF directory): a camera maker's own block, most
// often a TIFF-like directory after a signature that names the maker. TLMTagsHandler keeps it as
// the bytes read and, when they hold a directory, as a list of its entries with their values, so
// that it can be written again elsewhere with its offsets made right for the new place; the
// relocator moves the offsets of a maker note already written when the block holding it moves.
//
// Layouts, recognised by their first bytes (the first match wins; anything else is taken as a
// directory at the start, in the file's byte order):
//   "SONY CAM ", "SONY DSC " (3 zero bytes after), "EPSON", "Nikon" type 1, "Panasonic", "OLYMP"
//   and unknown blocks: a directory after the signature, in the file's byte order, whose offsets
//   count from the TIFF header of the file;
//   "QVC": the same, big-endian;
//   "Nikon" type 3 (signature, version 2): an 8-byte TIFF header of its own after the signature,
//   whose byte order the directory has and whose position its offsets count from;
//   "FUJIFILM": the directory's offset after the signature, little-endian, offsets from the
//   maker note's start;
//   "LEICA": a directory after the signature, the file's byte order, offsets from the maker note's
//   start.
// Reading and rebuilding agree for every layout: values are kept little-endian, and a rebuilt
// maker note has the byte order its layout names (the written file's, little-endian, for those in
// the file's order), its directory right after its signature (and header), a next-directory
// offset of 0 and the out-of-line values after the directory, each at an even offset. The
// relocator shifts only the layouts whose offsets count from the TIFF header: the others move with
// the block by themselves.
//
// TiffTagsMode of the global settings (image/lmsettings.h) chooses what is written: 1 the rebuilt
// maker note (nothing when the block is no directory), 2 the rebuilt one when it has entries and
// else the bytes read, 3 the bytes read unchanged. The reader reads no maker note at mode 0.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace lumora {

class TStream;

class TLMTagsHandler {
public:
  // One entry of the maker note's directory; values little-endian.
  struct TEntry {
    std::uint16_t Tag = 0;
    std::uint16_t Type = 0;
    std::uint32_t Count = 0;
    std::array<std::uint8_t, 4> Inline{};  // values of up to 4 bytes
    std::vector<std::uint8_t> Data;        // longer values
    friend bool operator==(const TEntry&, const TEntry&) = default;
  };

  // Takes the maker note a file holds: its bytes, their offset from the file's TIFF header and the
  // file's byte order. Entries whose values lie outside the block are dropped.
  void Read(std::span<const std::uint8_t> bytes, std::int64_t offset, bool littleEndian);
  // The bytes to write when they land at offset from the TIFF header of the file written (an even
  // offset): the maker note rebuilt for that place or the bytes read, as TiffTagsMode says; empty
  // when there is nothing to write or a rebuilt maker note would exceed 65000 bytes.
  std::vector<std::uint8_t> WrittenBytes(std::uint32_t offset) const;

  void Assign(const TLMTagsHandler& source) { *this = source; }
  void Clear() { *this = TLMTagsHandler(); }
  bool Empty() const { return FRaw.empty() && FEntries.empty(); }
  const std::vector<std::uint8_t>& Raw() const { return FRaw; }
  const std::vector<TEntry>& Entries() const { return FEntries; }

  friend bool operator==(const TLMTagsHandler&, const TLMTagsHandler&) = default;

private:
  std::vector<std::uint8_t> FRaw;
  int FLayout = -1;               // into the layout table; -1 without entries
  bool FHeaderBigEndian = false;  // of a maker note with a TIFF header of its own
  std::vector<TEntry> FEntries;
};

// Shifts the offsets inside a maker note written earlier: used when the block holding it moves.
class TLMTagsHandlerRelocator {
public:
  // littleEndian: the byte order of the file the maker note lies in.
  TLMTagsHandlerRelocator(TStream& stream, bool littleEndian) : FStream(stream), FLittleEndian(littleEndian) {}

  // Adds delta to every out-of-line offset of the size bytes at position, when they hold a maker
  // note whose offsets count from the TIFF header; anything else is left as it is.
  void Relocate(std::int64_t delta, std::int64_t position, std::uint32_t size);

private:
  TStream& FStream;
  bool FLittleEndian;
};

}  // namespace lumora
