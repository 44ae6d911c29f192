// Forensic images of a test medium: split raw segments cut in code, and
// Expert Witness images made by ewfacquire (Debian ewf-tools).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"

namespace salvik::test {

/// A medium of four MiB (whole sectors) holding real files in noise: a
/// photo, a database, documents, a picture and a film.
struct TestMedium {
  static constexpr uint64_t PHOTO_AT = 1000;
  static constexpr uint64_t DATABASE_AT = 1498000;  // across 1500000
  static constexpr uint64_t DOCUMENT_AT = 2 * 1048576 + 333;
  static constexpr uint64_t PICTURE_AT = 2 * 1048576 + 100000;
  static constexpr uint64_t FILM_AT = 3 * 1048576 + 5000;
  static constexpr uint64_t PHOTO_DOCUMENT_AT = 3 * 1048576 + 400000;
  static constexpr uint64_t SIZE = 4 * 1048576;

  Bytes bytes;
  Bytes photo_document;

  TestMedium() {
    const std::filesystem::path tests =
        std::filesystem::path(__FILE__).parent_path();
    auto real = [&](const char* under_tests) {
      Bytes data = read_file(tests / under_tests);
      EXPECT_FALSE(data.empty()) << "missing " << under_tests;
      return data;
    };
    photo_document = real("finders/data/pdf_photo.pdf");
    bytes =
        image_of(SIZE, {{PHOTO_AT, real("engine/data/jpeg_restart.jpg")},
                        {DATABASE_AT, real("finders/data/contacts.sqlite")},
                        {DOCUMENT_AT, real("engine/data/pdf_incremental.pdf")},
                        {PICTURE_AT, real("finders/data/gradient.png")},
                        {FILM_AT, real("finders/data/clip.mp4")},
                        {PHOTO_DOCUMENT_AT, photo_document}});
  }
};

/// What one run wrote: its log lines and the files under its folder.
struct Carving {
  std::vector<std::string> logs;
  std::map<std::string, Bytes> files;
};

/// Carves `source` into `out`, emptied first, so that runs over several
/// sources name the same folder in their summaries.
inline Carving carve(const std::string& source,
                     const std::filesystem::path& out,
                     DeviceOpener opener = open_raw_device) {
  std::filesystem::remove_all(out);
  RunRecord rec = run_engine(source, out.string(), all_keys(), opener);
  return {rec.logs, files_under(out)};
}

/// Reads of `device` by offset, across the places where a split or a
/// segmented image is joined and at its end, give `medium`'s bytes, and
/// leave the reading position where it was.
inline void expect_reads_at_match(RawDevice& device, const Bytes& medium) {
  ASSERT_EQ(device.size(), medium.size());
  const uint64_t end = medium.size();
  struct Case {
    uint64_t offset;
    size_t count;
  };
  const Case cases[] = {{0, 4096},          {1499990, 20},
                        {1499999, 1700002}, {1048576 - 7, 2 * 1048576},
                        {end - 100, 4096},  {end, 10},
                        {end + 5, 10}};
  Bytes first(16);
  ASSERT_EQ(device.read(first.data(), first.size()).count, first.size());
  for (const Case& c : cases) {
    SCOPED_TRACE("read_at " + std::to_string(c.offset));
    Bytes got(c.count);
    ReadResult r = device.read_at(c.offset, got.data(), got.size());
    ASSERT_EQ(r.status, ReadResult::Status::ok) << r.error;
    const uint64_t from = std::min(c.offset, end);
    const uint64_t to = std::min(c.offset + c.count, end);
    ASSERT_EQ(r.count, to - from);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + r.count,
                           medium.begin() + static_cast<ptrdiff_t>(from)));
  }
  Bytes next(16);
  ASSERT_EQ(device.read(next.data(), next.size()).count, next.size());
  EXPECT_TRUE(std::equal(next.begin(), next.end(), medium.begin() + 16));
}

/// Writes `medium` as `stem`.001, .002, ... of the given sizes, the last
/// segment taking what is left; returns the paths.
inline std::vector<std::string> write_split_image(
    const std::filesystem::path& stem, const Bytes& medium,
    const std::vector<size_t>& sizes) {
  std::vector<std::string> paths;
  size_t at = 0;
  for (size_t i = 0; i <= sizes.size(); ++i) {
    const size_t n = i < sizes.size() ? sizes[i] : medium.size() - at;
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ".%03zu", i + 1);
    paths.push_back(stem.string() + suffix);
    write_file(paths.back(),
               Bytes(medium.begin() + static_cast<ptrdiff_t>(at),
                     medium.begin() + static_cast<ptrdiff_t>(at + n)));
    at += n;
  }
  return paths;
}

inline bool have_ewfacquire() {
  return std::system("command -v ewfacquire >/dev/null 2>&1") == 0;
}

/// Acquires the raw image `raw` into `target`.E01 (then .E02, ...) with
/// ewfacquire and `options` (its -S, -c, -b); false when it failed.
inline bool acquire_ewf(const std::filesystem::path& raw,
                        const std::filesystem::path& target,
                        const std::string& options) {
  const std::string command = "ewfacquire -u -q " + options + " -t '" +
                              target.string() + "' '" + raw.string() +
                              "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 &&
         std::filesystem::exists(target.string() + ".E01");
}

}  // namespace salvik::test
