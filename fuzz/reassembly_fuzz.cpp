// Every kind's reassembly over any image: it never crashes or reads outside
// the source, and what it answers holds together. Its fragments start at
// the file's start, lie inside the source, come in no overlap, the first
// on no other cluster than its own, and add up to at most the kind's
// longest piece; a cut lies inside the file's first bytes.
//
// The input's first byte chooses the kind (an index into the kinds that
// can be put back together), its second the cluster size (512 << n, n from
// 0 to 7) and where the file starts (one of the first 4 clusters); some
// clusters are held by other files or are unreadable, as its third byte's
// bits say. The rest is the image.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "finders/kinds.h"
#include "fuzz/fuzz_util.h"
#include "tests/finders/finder_test_util.h"

namespace {

std::vector<const salvik::Kind*> reassembling_kinds() {
  std::vector<const salvik::Kind*> out;
  for (const salvik::Kind& kind : salvik::KINDS)
    if (kind.reassemble) out.push_back(&kind);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace salvik;
  static const std::vector<const Kind*> kinds = reassembling_kinds();
  if (size < 3 || kinds.empty()) return 0;
  const Kind& kind = *kinds[data[0] % kinds.size()];
  const uint64_t cluster = uint64_t{512} << (data[1] & 7);
  const uint64_t start = cluster * ((data[1] >> 3) & 3);
  const uint8_t marks = data[2];
  std::vector<uint8_t> image(data + 3, data + size);
  if (start >= image.size()) return 0;
  test::MemoryFragmentSource source(image, cluster);
  // Bit i of the marks: cluster 4 + i is held (even i) or unreadable (odd).
  for (int i = 0; i < 8; ++i) {
    if (!(marks & (1 << i))) continue;
    const uint64_t at = (4 + i) * cluster;
    if (i % 2 == 0) {
      source.hold(at, at + cluster);
      source.file_begins(at);
    } else {
      source.unreadable(at, at + cluster);
    }
  }
  const Reassembly r = kind.reassemble(start, image.size() - start, source);
  if (!r.fragments.empty()) {
    FUZZ_CHECK(r.fragments.front().offset == start);
    uint64_t total = 0;
    std::vector<Fragment> sorted = r.fragments;
    std::sort(sorted.begin(), sorted.end(),
              [](const Fragment& a, const Fragment& b) {
                return a.offset < b.offset;
              });
    for (size_t i = 0; i < sorted.size(); ++i) {
      const Fragment& f = sorted[i];
      FUZZ_CHECK(f.length > 0);
      FUZZ_CHECK(f.offset + f.length <= image.size());
      if (i > 0)
        FUZZ_CHECK(sorted[i - 1].offset + sorted[i - 1].length <= f.offset);
      total += f.length;
    }
    FUZZ_CHECK(total <= kind.row.entry.max_size);
  }
  if (r.right_length) FUZZ_CHECK(*r.right_length <= image.size() - start);
  return 0;
}
