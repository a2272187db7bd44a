// CCITT fax decoding for TIFF strips and tiles (ITU-T T.4 and T.6): modified Huffman
// (TIFF compression 2), Group 3 one- and two-dimensional (compression 3) and Group 4 (compression
// 4).
//
// Rows come out as 1-bit rows of the image's width, 1 for white and 0 for black (the layout of
// lm1g): a row starts white and black runs clear its bits. An end-of-line code at the start of a
// row is skipped (with the fill bits before it), one inside a row ends the row; modified Huffman
// rows start on a byte boundary; fill bits are skipped; a bit pattern that is no code is passed
// over a bit at a time. A row whose codes end early is white after its last complete run, rows
// past the end of the data are white: decoding never fails and never reads outside its data.
//
// Within a strip the decoder keeps the previous row as the reference of two-dimensional rows;
// each strip starts with an all-white reference.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace lumora {

enum class TLMCcittCoding : std::uint8_t {
  ModifiedHuffman,  // one-dimensional, rows byte-aligned, no end-of-line codes
  Group3OneD,
  Group3TwoD,  // each row's end-of-line code is followed by a bit: 1 one-dimensional, 0 two-dimensional
  Group4,
};

class TLMCcittDecoder {
public:
  TLMCcittDecoder(TLMCcittCoding coding, int width);
  TLMCcittDecoder(const TLMCcittDecoder&) = delete;
  TLMCcittDecoder& operator=(const TLMCcittDecoder&) = delete;
  ~TLMCcittDecoder();

  // Starts the coded data of a strip (or tile); the span must stay alive while its rows are decoded.
  void BeginStrip(std::span<const std::uint8_t> data);
  // Decodes the next row into ceil(width / 8) bytes.
  void DecodeRow(std::uint8_t* row);

private:
  struct TState;
  std::unique_ptr<TState> FState;
};


}  // namespace lumora
