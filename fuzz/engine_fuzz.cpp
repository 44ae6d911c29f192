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
#include <set>
#include <string>

#include "engine/carving_engine.h"
#include "engine/piece_writer.h"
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

// The run ends with its summary, once; its counts add up; progress only
// moves on.
void check_reports(const test::RunRecord& rec) {
  FUZZ_CHECK(!rec.events.empty() &&
             rec.events.back().level == LogLevel::summary);
  size_t summaries = 0;
  for (const LogEvent& e : rec.events)
    summaries += e.level == LogLevel::summary;
  FUZZ_CHECK(summaries == 1);
  uint64_t by_kind = 0;
  for (uint64_t n : rec.result.filed.by_kind) by_kind += n;
  FUZZ_CHECK(by_kind == rec.result.filed.total());
  uint64_t read = 0, found = 0;
  for (const Progress& p : rec.progress) {
    FUZZ_CHECK(p.bytes_read >= read && p.found >= found);
    read = p.bytes_read;
    found = p.found;
  }
}

// Every filed piece against the file it names and the stream it came from.
void check_pieces(const test::RunRecord& rec, const fs::path& out,
                  const Bytes& stream, bool has_bad) {
  const auto files = test::files_under(out);
  std::set<std::string> paths;
  std::set<std::pair<const Kind*, uint64_t>> matches;
  size_t errors = 0;
  for (const LogEvent& e : rec.events) {
    if (e.level == LogLevel::error) ++errors;
    if (e.level != LogLevel::piece) continue;
    FUZZ_CHECK(e.piece && e.piece->kind);
    const FiledPiece& p = *e.piece;
    const Kind& kind = *p.kind;
    // Under its verdict's folder, in the folder of the row's extension or
    // of one of those its finders may choose per file, named after the kind.
    const fs::path path(p.path);
    const std::string ext = path.parent_path().filename().string();
    FUZZ_CHECK(path.parent_path().parent_path() ==
               fs::path(std::string(status_folder(p.verdict))));
    const auto& others = kind.other_exts;
    FUZZ_CHECK(ext == kind.row.entry.ext ||
               std::find(others.begin(), others.end(), ext) != others.end());
    FUZZ_CHECK(path.filename().string().rfind(
                   "carved_" + std::string(kind.key()) + "_", 0) == 0);
    FUZZ_CHECK(paths.insert(p.path).second);
    FUZZ_CHECK(matches.insert({&kind, p.offset}).second);
    auto file = files.find(p.path);
    FUZZ_CHECK(file != files.end());
    const Bytes& piece = file->second;
    FUZZ_CHECK(!piece.empty() && piece.size() == p.size &&
               piece.size() <= kind.row.entry.max_size);
    // The file is its fragments of the stream, end to end.
    FUZZ_CHECK(!p.fragments.empty() && p.fragments[0].img_offset == p.offset);
    uint64_t at = 0;
    for (const ByteRun& run : p.fragments) {
      FUZZ_CHECK(run.img_offset <= stream.size() &&
                 run.length <= stream.size() - run.img_offset &&
                 run.length <= piece.size() - at);
      FUZZ_CHECK(
          std::equal(piece.begin() + static_cast<long>(at),
                     piece.begin() + static_cast<long>(at + run.length),
                     stream.begin() + static_cast<long>(run.img_offset)));
      at += run.length;
    }
    FUZZ_CHECK(at == piece.size());
  }
  FUZZ_CHECK(paths.size() == rec.total_found);
  FUZZ_CHECK(files.size() == rec.total_found);
  // The one unreadable stretch is told once; nothing else fails.
  FUZZ_CHECK(errors == (has_bad ? 1u : 0u));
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
  check_reports(rec);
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
