// The one-pass header search, held to the plain search of each row on its
// own, and the whole scan with it held to the scan without it.
#include "engine/header_scanner.h"

#include <gtest/gtest.h>

#include <random>

#include "finders/kinds.h"
#include "tests/engine/engine_test_util.h"
#include "tests/test_util.h"

namespace salvik::test {
namespace {

// Random bytes sown thick with every header, whole and cut, at every
// alignment, including the buffer's last bytes.
Bytes sown_over(Bytes b, uint32_t seed, int headers = 3000) {
  std::mt19937 rng(seed);
  const size_t n = b.size();
  for (int i = 0; i < headers; ++i) {
    const std::string_view h =
        SIGNATURES[rng() % SIGNATURES.size()].entry.header;
    const size_t at = rng() % n;
    const size_t len = rng() % 4 == 0 ? rng() % h.size() : h.size();
    for (size_t k = 0; k < len && at + k < n; ++k) b[at + k] = uint8_t(h[k]);
  }
  return b;
}

Bytes sown(size_t n, uint32_t seed, int headers = 3000) {
  std::mt19937 rng(seed + 1000);
  Bytes b(n);
  for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
  return sown_over(std::move(b), seed, headers);
}

// Stretches of text and of x86 code over a buffer, which make the filter
// choose other buckets than it starts with (their common pairs mix the
// nibbles of "<h", "ID", "ft" and of FF D8, "MZ", "PK").
void overlay_text_and_code(Bytes& b) {
  const std::string text =
      "<p>If the file is left, the ID of the <b>MP4</b> is shown.</p>\n";
  const std::string code = "\xFF\x48\x89\x44\x24\x08\x48\x8B\x45\xF8\x0F\x1F";
  for (size_t at = 0; at + 16384 <= b.size(); at += 24576) {
    for (size_t k = 0; k < 8192; ++k) {
      b[at + k] = static_cast<uint8_t>(text[k % text.size()]);
      b[at + 8192 + k] = static_cast<uint8_t>(code[k % code.size()]);
    }
  }
}

TEST(HeaderScanner, FindsWhatThePlainSearchOfEachRowFinds) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    Bytes buf = sown(200000 + seed * 977, seed);
    // The buckets tuned often, on bytes whose common pairs change.
    const bool tuned = seed % 2 == 0;
    if (tuned) {
      overlay_text_and_code(buf);
      buf = sown_over(std::move(buf), seed);
    }
    // Every row, and a selection without the longest header.
    for (bool all : {true, false}) {
      std::vector<std::string_view> headers;
      for (const SignatureRow& row : SIGNATURES)
        if (all || row.key != "py") headers.push_back(row.entry.header);
      std::vector<MatchQueue> queues(headers.size());
      HeaderScanner scanner = tuned
                                  ? HeaderScanner(headers, &queues, 4096, 20000)
                                  : HeaderScanner(headers, &queues);
      // Two rounds: a part of the buffer, then all of it with the sweep.
      const ByteView first(buf.data(), buf.size() / 2);
      scanner.scan(first, false);
      scanner.scan(ByteView(buf.data(), buf.size()), true);
      for (size_t i = 0; i < headers.size(); ++i)
        EXPECT_EQ(drain(queues[i]),
                  plain_matches(ByteView(buf.data(), buf.size()), headers[i],
                                UINT64_MAX))
            << "header " << i;
    }
  }
}

// The same image carved with the one-pass search and with the plain one:
// the same files, the same lines in the same order.
TEST(HeaderScanner, ScanGivesTheSameRunAsThePlainSearch) {
  constexpr uint64_t MB = 1048576;
  // Few enough headers that the pieces they start stay small.
  Bytes image = sown(6 * MB, 42, 500);
  const std::vector<std::pair<uint64_t, Bytes>> files = {
      {MB - 7, jpeg_file(2000, true)},
      {2 * MB + 1, pdf_file()},
      {3 * MB - 33, zip_file({{"x", "y"}})},
      {4 * MB + 5, html_file()}};
  for (const auto& [at, f] : files)
    std::copy(f.begin(), f.end(), image.begin() + static_cast<ptrdiff_t>(at));

  auto run = [&](bool reference, const std::string& out) {
    std::vector<std::string> lines;
    EngineOptions options;
    options.source = "vol";
    options.out_dir = out;
    options.kinds = kinds_of(all_keys());
    options.on_log = [&](const LogEvent& e) { lines.push_back(e.text); };
    options.on_progress = [&](const Progress& p) {
      lines.push_back("found " + std::to_string(p.found));
    };
    options.open_device = memory_opener(image);
    options.reference_search = reference;
    CarvingEngine(std::move(options)).run();
    return lines;
  };
  TempDir dir;
  const auto fast = run(false, dir.str("fast"));
  const auto plain = run(true, dir.str("plain"));
  ASSERT_GT(fast.size(), 20u);
  EXPECT_NE(fast.back().find("Done."), std::string::npos);
  std::vector<std::string> fast_lines(fast.begin(), fast.end() - 1);
  std::vector<std::string> plain_lines(plain.begin(), plain.end() - 1);
  EXPECT_EQ(fast_lines, plain_lines);
  EXPECT_EQ(files_under(dir.path() / "fast"),
            files_under(dir.path() / "plain"));
}

}  // namespace
}  // namespace salvik::test
