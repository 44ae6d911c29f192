// The source read again by offset: the bytes asked for, whatever the
// alignment and however short the device's answers; nothing when a stretch
// cannot be read or a stop was asked; clusters that whole files hold, or
// where files begin, are not free.
#include "engine/device_fragment_source.h"

#include <gtest/gtest.h>

#include "tests/test_util.h"

namespace salvik {
namespace {

test::Bytes counting(size_t n) {
  test::Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return out;
}

TEST(DeviceFragmentSource, ReadsWhatIsAskedOrNothing) {
  const test::Bytes image = counting(100000);
  const struct {
    const char* what;
    test::MemoryDevice::Faults faults;
    bool stop;
    uint64_t offset, length;
    bool read;
    uint64_t got;  // bytes appended
  } cases[] = {
      {"aligned", {}, false, 8192, 4096, true, 4096},
      {"unaligned, across blocks", {}, false, 4000, 9000, true, 9000},
      {"answers of 100 bytes",
       {{}, UINT64_MAX, 100},
       false,
       777,
       20000,
       true,
       20000},
      {"past the end, fewer", {}, false, 99000, 5000, true, 1000},
      {"from the end, none", {}, false, 100000, 10, true, 0},
      {"a bad stretch inside",
       {{{50000, 50512}}},
       false,
       40000,
       20000,
       false,
       0},
      {"a bad stretch elsewhere",
       {{{90000, 90512}}},
       false,
       40000,
       20000,
       true,
       20000},
      {"a stop asked for", {}, true, 0, 4096, false, 0},
      {"the device gone", {{}, 30000}, false, 20000, 20000, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::MemoryDevice device(image, c.faults);
    StopEvent stop;
    if (c.stop) stop.set();
    CarvedMap map;
    DeviceFragmentSource source(device, image.size(), {4096, 0}, map, stop);
    std::vector<uint8_t> out = {1, 2, 3};
    EXPECT_EQ(source.read(c.offset, c.length, out), c.read);
    ASSERT_EQ(out.size(), 3 + c.got);
    EXPECT_TRUE(std::equal(out.begin() + 3, out.end(),
                           image.begin() + static_cast<ptrdiff_t>(c.offset)));
  }
}

// The rules read a cluster at a time; clusters read one after another come
// in a few reads of the device, and a stretch ahead that cannot be read
// fails no cluster before it.
TEST(DeviceFragmentSource, NeighbouringClustersAreReadInFewReads) {
  const uint64_t CLUSTER = 4096;
  const test::Bytes image = counting(4 << 20);
  const struct {
    const char* what;
    test::MemoryDevice::Faults faults;
    uint64_t first, step, count;  // clusters read, from `first` by `step`
    int most_reads;
    uint64_t bad_from;  // the first cluster that cannot be read
  } cases[] = {
      {"one after another", {}, 0, 1, 512, 16, UINT64_MAX},
      {"every other", {}, 7, 2, 256, 16, UINT64_MAX},
      {"to the end", {}, 1000, 1, 24, 8, UINT64_MAX},
      {"far apart", {}, 0, 300, 3, 3, UINT64_MAX},
      {"a bad stretch ahead",
       {{{40 * CLUSTER + 100, 40 * CLUSTER + 612}}},
       0,
       1,
       48,
       64,
       40},
      {"the device gone ahead", {{}, 40 * CLUSTER}, 0, 1, 48, 64, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int reads = 0;
    test::MemoryDevice device(image, c.faults, &reads);
    StopEvent stop;
    CarvedMap map;
    DeviceFragmentSource source(device, image.size(), {CLUSTER, 0}, map, stop);
    for (uint64_t i = 0; i < c.count; ++i) {
      const uint64_t cluster = c.first + i * c.step;
      const uint64_t at = cluster * CLUSTER;
      std::vector<uint8_t> out;
      SCOPED_TRACE(cluster);
      const bool readable = cluster < c.bad_from;
      ASSERT_EQ(source.read(at, CLUSTER, out), readable);
      if (!readable) break;
      const uint64_t got = std::min<uint64_t>(CLUSTER, image.size() - at);
      ASSERT_EQ(out.size(), got);
      EXPECT_TRUE(std::equal(out.begin(), out.end(),
                             image.begin() + static_cast<ptrdiff_t>(at)));
    }
    EXPECT_LE(reads, c.most_reads);
  }
}

TEST(DeviceFragmentSource, TellsFreeClustersAndFileStarts) {
  test::MemoryDevice device(counting(65536), {});
  StopEvent stop;
  CarvedMap map;
  map.hold(8192, 12288 + 100);  // a whole file over two clusters and a bit
  map.file_begins(8192);
  map.file_begins(20000);  // inside a cluster: no cluster start
  map.file_begins(24576);
  DeviceFragmentSource source(device, 65536, {4096, 0}, map, stop);
  EXPECT_TRUE(source.is_free(4096));
  EXPECT_FALSE(source.is_free(8192));
  EXPECT_FALSE(source.is_free(12288));  // the file's last bytes
  EXPECT_TRUE(source.is_free(16384));
  EXPECT_FALSE(source.is_free(24576));  // another file begins there
  EXPECT_EQ(source.file_start_in(8192, 30000), 24576u);
  EXPECT_EQ(source.file_start_in(0, 8192), 8192u);
  EXPECT_EQ(source.file_start_in(24576, 65536), std::nullopt);
}

}  // namespace
}  // namespace salvik
