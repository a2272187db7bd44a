// What several benchmarks share: filling an image table straight through SQLite, the median of
// timings, and the bare libjpeg-turbo decode that floors are made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lumora::bench {

// Appends count records to the IMAGES table of fileName (made by the program's own table, name
// index included) in one transaction: appending through the table would commit, and sync, once per
// record. Record i is named name(i) and holds photos[i % photos.size()].
void FillImageTable(const std::string& fileName, int count, const std::function<std::string(int)>& name,
                    const std::vector<std::string>& photos);

double Median(std::vector<double> values);

// Decodes a JPEG with bare libjpeg-turbo at 1/denominator into blue, green, red rows of width × 3
// bytes (reusing pixels' memory); libjpeg's own error handling, as a plain C program has it.
void DecodeJpegBare(const unsigned char* jpeg, std::size_t size, unsigned denominator,
                    std::vector<std::uint8_t>& pixels, int& width, int& height);

}  // namespace lumora::bench
