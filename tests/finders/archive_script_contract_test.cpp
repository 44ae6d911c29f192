// The finder contract for the 7z, RAR and script finders, over damaged,
// random and truncated buffers (contract_rounds.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "finders/rar_finder.h"
#include "finders/script_finder.h"
#include "finders/sevenzip_finder.h"
#include "tests/finders/archive_test_util.h"
#include "tests/finders/contract_rounds.h"

namespace salvik {
namespace {

using namespace test;

// Each seed with its match at 0.
std::vector<ContractSubject> subjects() {
  const Bytes py = text("#!/usr/bin/env python3\n# caf\xC3\xA9\nx = 1\n");
  return {
      {"7z",
       find_7z_end,
       6,
       0,
       {data_file("stored.7z"), data_file("normal.7z"), data_file("ultra.7z"),
        sevenzip_start_header(100, 20) + filled(120, 0x3C)}},
      {"rar",
       find_rar_end,
       6,
       0,
       {rar4_sample(), rar5_sample(),
        truncated(rar4_sample(), rar4_sample().size() - 7) + noise(50)}},
      {"py",
       find_py_end,
       21,
       0,
       {data_file("certs.py") + filled(64), data_file("trace.py") + noise(64),
        py + noise(64)}},
      {"bat",
       find_bat_end,
       9,
       0,
       {data_file("less.bat") + filled(64),
        data_file("gnutoms_lib.bat") + noise(64)}},
  };
}

TEST(ArchiveScriptContract, HoldsOverDamagedRandomAndTruncatedBuffers) {
  // These finders measure from the match and name no other extension.
  expect_contract_over_rounds(
      subjects(), 20261219, [](const FinderResult& r, uint64_t) {
        if (r.outcome == FinderOutcome::not_a_file) return;
        EXPECT_EQ(r.real_start, 0u);
        if (r.outcome == FinderOutcome::located) {
          EXPECT_TRUE(r.ext_used.empty());
        }
      });
}

}  // namespace
}  // namespace salvik
