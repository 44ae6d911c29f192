// The whole engine over small images built from the input, with every kind
// selected: the run ends with its summary and done report, the summary's
// counts are the pieces written, every piece is a true copy of the source
// bytes at its logged offset within its row's max_size, and no file or
// match is written twice.
//
// The input's first two bytes shape the image and its device; the rest is
// the image's content:
//   byte 0, bits 0-1: 0 or 3 the content alone; 1 the content behind zeros
//                     ending just short of the first round's end, so that
//                     files straddle it; 2 the content, a round of zeros,
//                     and the content again;
//   byte 0, bit 2:    one unreadable 4096-byte stretch, or with bit 5 one
//                     of a round and a few sectors more;
//   byte 0, bit 3:    reads shorter than asked, which must carve the same
//                     (on a source without an unreadable stretch);
//   byte 0, bit 4:    the run again by the reference search, which must
//                     give the same lines and files;
//   byte 1:           where the stretch lies, how short the reads are, how
//                     far short of the round's end the content begins.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "engine/carving_engine.h"
#include "finders/kinds.h"
#include "fuzz/fuzz_util.h"
#include "tests/test_util.h"

namespace salvik::fuzz {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

constexpr uint64_t STEP = 4096;

// The output folder's parent, made once and removed when the fuzzer exits.
class Scratch {
 public:
  Scratch() {
    std::string base = fs::temp_directory_path() / "salvik_fuzz_XXXXXX";
    if (::mkdtemp(base.data()) == nullptr) fail("mkdtemp", __FILE__, __LINE__);
    dir_ = base;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

const fs::path& scratch() {
  static const Scratch scratch;
  return scratch.dir();
}

struct Image {
  Bytes bytes;
  test::MemoryDevice::Faults faults;
  bool has_bad = false;
  bool short_reads = false;
  bool plain_too = false;
};

Image image_of(const uint8_t* data, size_t size) {
  Image im;
  const uint8_t shape = data[0], param = data[1];
  const Bytes content(data + 2, data + size);
  switch (shape & 3) {
    case 1:
      im.bytes.assign(CHUNK_SIZE - 1 - param % 64, 0);
      test::append(im.bytes, content);
      break;
    case 2:
      im.bytes = content;
      im.bytes.resize(im.bytes.size() + CHUNK_SIZE, 0);
      test::append(im.bytes, content);
      break;
    default:
      im.bytes = content;
  }
  if (shape & 4) {
    const uint64_t at = STEP * (param % 8);
    // A dead stretch longer than a round, whose end the scan must find.
    const uint64_t length =
        shape & 32 ? CHUNK_SIZE + STEP * (1 + param / 8 % 4) : STEP;
    if (at < im.bytes.size()) {
      im.faults.bad = {{at, at + length}};
      im.has_bad = true;
    }
  }
  // Short reads shift every later step, so the zeros would no longer stand
  // where the stretch lies; and steps that come back short run past the
  // round (BadMedia.ShortAnswersAfterAnUnreadableStretchStayWithinTheRound).
  // They are fuzzed on sound media.
  im.plain_too = (shape & 16) != 0;
  if ((shape & 8) && !im.has_bad) {
    im.faults.max_read = 256 + param * 1031u;
    im.short_reads = true;
  }
  return im;
}

// The stream the engine sees: unreadable steps stand in as zeros, up to a
// whole step past the source's end.
Bytes stream_of(const Image& im) {
  Bytes s = im.bytes;
  for (auto [b, e] : im.faults.bad) {
    if (s.size() < e) s.resize(e, 0);
    std::fill(s.begin() + static_cast<long>(b),
              s.begin() + static_cast<long>(e), 0);
  }
  return s;
}

std::string summary_of(const test::RunRecord& rec, const std::string& out) {
  auto count = [&](CarveStatus s) { return std::to_string(rec.stats.at(s)); };
  return "\nDone. " + std::to_string(rec.total_found) +
         " file(s) extracted to " + out +
         "\n   -> Valid: " + count(CarveStatus::valid) +
         "  |  Corrupted: " + count(CarveStatus::corrupted) +
         "  |  Unverifiable: " + count(CarveStatus::uncertain);
}

void check_reports(const test::RunRecord& rec, const std::string& out) {
  FUZZ_CHECK(!rec.sequence.empty() && rec.sequence.back() == "done");
  size_t done = 0;
  for (const std::string& s : rec.sequence) done += s == "done";
  FUZZ_CHECK(done == 1);
  FUZZ_CHECK(rec.sequence[rec.sequence.size() - 2] == "log:" + rec.logs.back());
  FUZZ_CHECK(rec.logs.back() == summary_of(rec, out));
  uint64_t by_verdict = 0;
  for (auto [status, n] : rec.stats) by_verdict += n;
  FUZZ_CHECK(by_verdict == rec.total_found);
  double scanned = 0;
  uint64_t found = 0;
  for (const ProgressReport& p : rec.progress) {
    if (p.done) continue;
    FUZZ_CHECK(p.mb_scanned >= scanned && p.found >= found);
    scanned = p.mb_scanned;
    found = p.found;
  }
}

// Every piece line against the file it names and the stream it came from.
void check_pieces(const test::RunRecord& rec, const fs::path& out,
                  const Bytes& stream, bool has_bad) {
  static const std::regex PIECE(
      R"(\[(OK|CORRUPTED|\?)\] (valid|corrupted|unverifiable)/([0-9a-z]+)/)"
      R"(carved_([0-9a-z]+)_([0-9]{4,})\.([0-9a-z]+)  \(([0-9]+\.[0-9]) Ko, )"
      R"(offset ([0-9]+)\))");
  static const std::map<std::string, std::string> FOLDER_OF_TAG = {
      {"OK", "valid"}, {"CORRUPTED", "corrupted"}, {"?", "unverifiable"}};
  const auto files = test::files_under(out);
  std::set<std::string> paths;
  std::set<std::pair<std::string, uint64_t>> matches;
  size_t read_errors = 0;
  for (size_t i = 0; i + 1 < rec.logs.size(); ++i) {
    const std::string& line = rec.logs[i];
    if (line.rfind("[ERROR] Cannot read ", 0) == 0) {
      ++read_errors;
      continue;
    }
    std::smatch m;
    FUZZ_CHECK(std::regex_match(line, m, PIECE));
    FUZZ_CHECK(FOLDER_OF_TAG.at(m[1]) == m[2]);
    FUZZ_CHECK(m[3] == m[6]);
    const SignatureRow* row = find_signature(m[4].str());
    FUZZ_CHECK(row != nullptr);
    // The row's extension, or one of those its finders may choose per file.
    const auto& others = find_kind(row->key)->other_exts;
    FUZZ_CHECK(m[6].str() == row->entry.ext ||
               std::find(others.begin(), others.end(), m[6].str()) !=
                   others.end());
    const std::string path = m[2].str() + "/" + m[3].str() + "/carved_" +
                             m[4].str() + "_" + m[5].str() + "." + m[6].str();
    FUZZ_CHECK(paths.insert(path).second);
    const uint64_t offset = std::stoull(m[8]);
    FUZZ_CHECK(matches.insert({m[4].str(), offset}).second);

    auto file = files.find(path);
    FUZZ_CHECK(file != files.end());
    const Bytes& piece = file->second;
    FUZZ_CHECK(!piece.empty() && piece.size() <= row->entry.max_size);
    FUZZ_CHECK(m[7] == format_size_ko(piece.size()));
    FUZZ_CHECK(offset <= stream.size() &&
               piece.size() <= stream.size() - offset);
    FUZZ_CHECK(std::equal(piece.begin(), piece.end(),
                          stream.begin() + static_cast<long>(offset)));
  }
  FUZZ_CHECK(paths.size() == rec.total_found);
  FUZZ_CHECK(files.size() == rec.total_found);
  FUZZ_CHECK(read_errors == (has_bad ? 1u : 0u));
}

// One run into a fresh `out`; with `plain`, by the engine's reference
// search, one row at a time, each piece judged as it is found, where the
// fast run judges on three worker threads.
test::RunRecord carve(const Image& im, const fs::path& out,
                      bool plain = false) {
  std::error_code ec;
  fs::remove_all(out, ec);
  return test::run_engine("fuzz.img", out.string(), test::all_keys(),
                          test::memory_opener(im.bytes, im.faults), nullptr,
                          plain, plain ? 1 : 3);
}

}  // namespace
}  // namespace salvik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace salvik;
  using namespace salvik::fuzz;
  if (size < 2) return 0;
  const Image im = image_of(data, size);
  const fs::path out = scratch() / "out";
  test::RunRecord rec = carve(im, out);
  check_reports(rec, out.string());
  FUZZ_CHECK(rec.outcome != RunOutcome::write_failed);
  check_pieces(rec, out, stream_of(im), im.has_bad);

  if (im.plain_too) {
    // The one-pass search of all rows finds what the plain search of each
    // row finds, and the pieces come out in the same order.
    const auto files = test::files_under(out);
    test::RunRecord plain = carve(im, out, true);
    FUZZ_CHECK(plain.logs == rec.logs);
    FUZZ_CHECK(test::files_under(out) == files);
  }

  if (im.short_reads) {
    // Reads cut short anywhere carve what whole reads carve, if in other
    // rounds and so in another order.
    Image whole = im;
    whole.faults.max_read = SIZE_MAX;
    const auto short_files = test::files_under(out);
    test::RunRecord again = carve(whole, out);
    std::sort(rec.logs.begin(), rec.logs.end());
    std::sort(again.logs.begin(), again.logs.end());
    FUZZ_CHECK(again.logs == rec.logs);
    FUZZ_CHECK(test::files_under(out) == short_files);
  }
  return 0;
}
