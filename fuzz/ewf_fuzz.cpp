// The Expert Witness reader over any bytes, taken as the one segment file
// of an image: the open answers a device or a reason, and a device reads
// as any source must: no answer longer than asked, nothing past its size,
// the same bytes by offset as in order, and an end.
//
// The input is written to a file named as a first segment, since libewf
// goes by the file; only the first MiB of what it claims to hold is read,
// so that a header claiming a vast medium costs no more than a small one.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/ewf_device.h"
#include "fuzz/fuzz_util.h"

namespace salvik::fuzz {
namespace {

constexpr uint64_t MOST_READ = 1048576;
constexpr size_t STEP = 65536;

std::string segment_path() {
  return "/tmp/salvik_fuzz_ewf_" + std::to_string(::getpid()) + ".E01";
}

bool write_segment(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool whole = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && whole;
}

void read_through(RawDevice& device) {
  const std::optional<uint64_t> size = device.size();
  FUZZ_CHECK(size.has_value());
  const uint64_t end = std::min(*size, MOST_READ);
  std::vector<uint8_t> in_order(STEP), by_offset(STEP);
  for (uint64_t at = 0; at < end;) {
    ReadResult r = device.read(in_order.data(), STEP);
    FUZZ_CHECK(r.count <= STEP);
    FUZZ_CHECK(at + r.count <= *size);
    if (r.status == ReadResult::Status::gone) return;
    if (r.status == ReadResult::Status::bad_data) {
      FUZZ_CHECK(r.count == 0 && !r.error.empty());
      device.skip(STEP);
      at += STEP;
      continue;
    }
    FUZZ_CHECK(r.count > 0);  // the end is the size, not before it
    ReadResult again = device.read_at(at, by_offset.data(), r.count);
    FUZZ_CHECK(again.status == ReadResult::Status::ok &&
               again.count == r.count);
    FUZZ_CHECK(std::equal(in_order.begin(), in_order.begin() + r.count,
                          by_offset.begin()));
    at += r.count;
  }
  uint8_t past[16];
  ReadResult r = device.read_at(*size, past, sizeof past);
  FUZZ_CHECK(r.status != ReadResult::Status::ok || r.count == 0);
}

}  // namespace
}  // namespace salvik::fuzz

// libewf 20140813 loses the buffer of a chunk it fails to unpack from a
// damaged segment file, inside the library, whatever its caller does; the
// handle this reader opens is still checked, by every other stack.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libewf_chunk_data_initialize\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace salvik;
  using namespace salvik::fuzz;
  const std::string path = segment_path();
  if (!write_segment(path, data, size)) return 0;
  OpenResult opened = open_ewf_device(path);
  if (opened.device) {
    read_through(*opened.device);
    opened.device->close();
  } else {
    FUZZ_CHECK(!opened.error.empty());
  }
  ::unlink(path.c_str());
  return 0;
}
