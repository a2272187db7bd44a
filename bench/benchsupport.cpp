// What several benchmarks share (benchsupport.h).
#include "bench/benchsupport.h"

#include <cstdio>

#include <jpeglib.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>

namespace lumora::bench {

void FillImageTable(const std::string& fileName, int count, const std::function<std::string(int)>& name,
                    const std::vector<std::string>& photos) {
  sqlite3* raw = nullptr;
  sqlite3_open(fileName.c_str(), &raw);
  // Closes the connection on return, after the statement is finalized; sqlite3_close refuses while
  // one is still open.
  const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, sqlite3_close);
  sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(raw, "INSERT INTO IMAGES (Name, Photo) VALUES (?1, ?2)", -1, &insert, nullptr);
  for (int i = 0; i < count; ++i) {
    const std::string recordName = name(i);
    // photos must not be empty, or the remainder divides by zero; with six photos, record 7 gets
    // photos[1].
    const std::string& photo = photos[static_cast<std::size_t>(i) % photos.size()];
    // recordName dies with this iteration, so SQLite takes a copy; the photo stays in the caller's
    // vector and is bound without one.
    sqlite3_bind_text(insert, 1, recordName.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 2, photo.data(), static_cast<int>(photo.size()), SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::ranges::sort(values);
  const std::size_t mid = values.size() / 2;
  // Sorted values 1, 2, 3, 4 have mid 2 and give (2 + 3) / 2 = 2.5; three values have mid 1, the
  // middle one.
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void DecodeJpegBare(const unsigned char* jpeg, std::size_t size, unsigned denominator,
                    std::vector<std::uint8_t>& pixels, int& width, int& height) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  // These settings belong after the header, which resets them to defaults, and before the start,
  // which fixes the output size: 4000 x 3000 at 1/8 becomes 500 x 375.
  info.scale_num = 1;
  info.scale_denom = denominator;
  info.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&info);
  width = static_cast<int>(info.output_width);
  height = static_cast<int>(info.output_height);
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  pixels.resize(stride * static_cast<std::size_t>(height));
  // Each read advances output_scanline, which both moves the target row and ends the loop.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = pixels.data() + info.output_scanline * stride;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
}

}  // namespace lumora::bench
