// The finder contract for the 7z, RAR and script finders, over damaged,
// random and truncated buffers (finder_test_util.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "finders/archive/rar.h"
#include "finders/archive/sevenzip.h"
#include "finders/text/script.h"
#include "tests/finders/finder_test_util.h"

namespace salvik {
namespace test {

// Each seed with its match at 0.
std::vector<ContractSubject> archive_script_subjects() {
  const Bytes py = text("#!/usr/bin/env python3\n# caf\xC3\xA9\nx = 1\n");
  return {
      subject_of("7z", {data_file("stored.7z"), data_file("normal.7z"),
                        data_file("ultra.7z"),
                        sevenzip_start_header(100, 20) + filled(120, 0x3C)}),
      subject_of("rar", {rar4_sample(), rar5_sample(),
                         truncated(rar4_sample(), rar4_sample().size() - 7) +
                             random_bytes(50)}),
      subject_of("py", {data_file("certs.py") + filled(64),
                        data_file("trace.py") + random_bytes(64),
                        py + random_bytes(64)}),
      subject_of("bat", {data_file("less.bat") + filled(64),
                         data_file("gnutoms_lib.bat") + random_bytes(64)}),
  };
}

}  // namespace test

namespace {

using namespace test;

TEST(ArchiveScriptContract, HoldsOverDamagedRandomAndTruncatedBuffers) {
  // These finders measure from the match and name no other extension.
  expect_contract_over_rounds(archive_script_subjects(), 20261219,
                              [](const FinderResult& r, uint64_t) {
                                if (r.outcome == FinderOutcome::not_a_file)
                                  return;
                                EXPECT_EQ(r.real_start, 0u);
                                if (r.outcome == FinderOutcome::located) {
                                  EXPECT_TRUE(r.ext_used.empty());
                                }
                              });
}

}  // namespace
}  // namespace salvik
