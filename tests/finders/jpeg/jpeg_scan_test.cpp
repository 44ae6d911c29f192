// The scan decoder on real photos: a whole baseline photo decodes to its
// end-of-image marker; one cut short runs out of bytes; foreign bytes in
// its scan data are damage found within a few kilobytes of where they
// begin; a decoding resumed from any state it kept ends where one from the
// start does.
#include "finders/jpeg/jpeg_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/finders/finder_test_util.h"

namespace salvik {
namespace {

using namespace test::fragment;

using test::read_data_file;

ByteView bytes(const std::string& s) {
  return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

ScanAnswer decode_from_start(const JpegScan& scan, const std::string& photo) {
  ScanState state;
  state.pos = scan.data_start;
  return decode_jpeg_scan(scan, state, bytes(photo));
}

const char* const BASELINE[] = {"jpeg_baseline.jpg", "jpeg_restart.jpg",
                                "jpeg_exif_thumbnail.jpg", "fragment_photo.jpg",
                                "fragment_camera.jpg"};

TEST(JpegScan, DecodesRealPhotosToTheirEnd) {
  for (const char* name : BASELINE) {
    SCOPED_TRACE(name);
    const std::string photo = read_data_file(name);
    const std::optional<JpegScan> scan = read_jpeg_scan(bytes(photo));
    ASSERT_TRUE(scan);
    const ScanAnswer whole = decode_from_start(*scan, photo);
    EXPECT_EQ(whole.stop, ScanStop::ended);
    EXPECT_EQ(whole.at, photo.size() - 2);
    const std::string half = photo.substr(0, photo.size() / 2);
    EXPECT_EQ(decode_from_start(*scan, half).stop, ScanStop::out_of_bytes);
    const size_t mid = scan->data_start + (photo.size() - scan->data_start) / 2;
    for (const std::string& foreign :
         {noise(8192, 1), read_data_file("fragment_decoy.jpg").substr(9000)}) {
      const std::string spliced = photo.substr(0, mid) + foreign;
      const ScanAnswer a = decode_from_start(*scan, spliced);
      EXPECT_EQ(a.stop, ScanStop::damaged);
      EXPECT_GE(a.at, mid);
      EXPECT_LT(a.at, mid + 4096);
    }
  }
}

TEST(JpegScan, ResumesFromAnyStateItKept) {
  const std::string photo = read_data_file("fragment_photo.jpg");
  const std::optional<JpegScan> scan = read_jpeg_scan(bytes(photo));
  ASSERT_TRUE(scan);
  std::vector<ScanState> kept;
  ScanState state;
  state.pos = scan->data_start;
  decode_jpeg_scan(*scan, state, bytes(photo), &kept, 1024);
  ASSERT_GT(kept.size(), 10u);
  for (ScanState s : kept) {
    const uint64_t from = s.pos;
    s.pos = 0;  // the bytes from `from` on, alone
    const ScanAnswer a = decode_jpeg_scan(*scan, s, bytes(photo.substr(from)));
    EXPECT_EQ(a.stop, ScanStop::ended);
    EXPECT_EQ(a.at + from, photo.size() - 2);
  }
}

TEST(JpegScan, LeavesOtherCodingProcessesToLibjpeg) {
  EXPECT_FALSE(read_jpeg_scan(bytes(read_data_file("jpeg_progressive.jpg"))));
  EXPECT_FALSE(read_jpeg_scan(bytes(std::string("\xFF\xD8\xFF\xD9"))));
}

}  // namespace
}  // namespace salvik
