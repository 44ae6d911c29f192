// The pass after the main one, through the engine: a photo split in two on
// an image laid out in clusters comes out valid and whole with its
// fragments logged; what cannot be put back together is written corrupted,
// cut at its break; a source that cannot seek and a stop keep every piece
// the main pass found, as it carved them.
#include "engine/reassembly_pass.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "engine/cluster_layout.h"
#include "tests/engine/engine_test_util.h"
#include "tests/finders/finder_test_util.h"
#include "tests/test_util.h"

namespace salvik {
namespace {

using test::Bytes;
using test::read_data_file;

constexpr uint64_t CLUSTER = 4096;

std::string noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng() & 0xFF);
  return out;
}

std::string padded(std::string bytes) {
  bytes.resize((bytes.size() + CLUSTER - 1) / CLUSTER * CLUSTER, '\0');
  return bytes;
}

// A card's clusters: four whole photos one after the other (enough to show
// the cluster layout), then the photo split
// in two around another whole one, then noise.
struct Card {
  std::string image;
  std::string split_photo;
  uint64_t start = 0;
  uint64_t first = 4 * CLUSTER;
  uint64_t second = 0;
};

Card make_card(bool with_rest) {
  Card c;
  c.split_photo = read_data_file("fragment_photo.jpg");
  const std::string other = read_data_file("fragment_decoy.jpg");
  const std::string camera = read_data_file("fragment_camera.jpg");
  c.image = padded(camera) + padded(other) + padded(camera) + padded(other);
  c.start = c.image.size();
  c.image += c.split_photo.substr(0, c.first) + padded(other);
  c.second = c.image.size();
  if (with_rest) c.image += padded(c.split_photo.substr(c.first));
  c.image += noise(20 * CLUSTER, 3);
  return c;
}

// The same bytes behind an interface that cannot seek, as a pipe; or one
// that asks for a stop, or goes away, once the main pass has read them all.
enum class After { cannot_seek, stop, gone };

class Wrapped final : public RawDevice {
 public:
  Wrapped(Bytes data, After after, std::shared_ptr<StopEvent> stop)
      : inner_(std::move(data), {}), after_(after), stop_(std::move(stop)) {}
  ReadResult read(uint8_t* dst, size_t count) override {
    ReadResult r = inner_.read(dst, count);
    if (after_ == After::stop && r.count == 0) stop_->set();
    return r;
  }
  ReadResult read_at(uint64_t offset, uint8_t* dst, size_t count) override {
    if (after_ == After::gone)
      return {ReadResult::Status::gone, 0, "No such device"};
    return inner_.read_at(offset, dst, count);
  }
  bool seekable() const override { return after_ != After::cannot_seek; }
  void skip(uint64_t count) override { inner_.skip(count); }
  void close() override { inner_.close(); }

 private:
  test::MemoryDevice inner_;
  After after_;
  std::shared_ptr<StopEvent> stop_;
};

TEST(ReassemblyPass, SplitPhotoComesOutValidWithItsFragmentsLogged) {
  const Card card = make_card(true);
  test::TempDir dir;
  const test::RunRecord rec =
      test::run_engine("card", dir.str("out"), {"jpg"},
                       test::memory_opener(test::bytes_of(card.image)));
  const auto files = test::files_under(dir.path() / "out");
  // Three whole photos (and the camera photos' thumbnails) in the main
  // pass, then the one put back together.
  const auto it = std::find(
      rec.logs.begin(), rec.logs.end(),
      "  fragments: " + std::to_string(card.start) + "+" +
          std::to_string(card.first) + ", " + std::to_string(card.second) +
          "+" + std::to_string(card.split_photo.size() - card.first));
  ASSERT_NE(it, rec.logs.end());
  ASSERT_NE(it, rec.logs.begin());
  const std::string& line = *(it - 1);
  EXPECT_EQ(line.rfind("[OK] valid/jpg/", 0), 0u) << line;
  EXPECT_NE(line.find("offset " + std::to_string(card.start) + ")"),
            std::string::npos);
  const std::string name = line.substr(5, line.find("  (") - 5);
  EXPECT_EQ(files.at(name), test::bytes_of(card.split_photo));
  EXPECT_EQ(rec.count(CarveStatus::corrupted), 0u);
  // The piece held while its rest was looked for is gone.
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / "out"))
    EXPECT_TRUE(e.is_directory()) << e.path();
}

TEST(ReassemblyPass, ReportGivesAPhotoPutBackTogetherItsFragments) {
  const Card card = make_card(true);
  test::TempDir dir;
  const std::filesystem::path out = dir.path() / "out";
  test::RunRecord rec;
  EngineOptions options =
      test::recording_options("card", out.string(), {"jpg"}, rec);
  options.open_device = test::memory_opener(test::bytes_of(card.image));
  options.write_report = true;
  ASSERT_EQ(test::run_recorded(std::move(options), rec).outcome,
            RunOutcome::finished);
  const std::vector<std::string>& logs = rec.logs;
  const test::SeenReport report = test::read_report(out / "report.xml");
  test::expect_report_matches(report, logs, out);
  const uint64_t rest = card.split_photo.size() - card.first;
  const auto joined =
      std::find_if(report.files.begin(), report.files.end(),
                   [](const test::SeenFile& f) { return f.runs.size() > 1; });
  ASSERT_NE(joined, report.files.end());
  ASSERT_EQ(joined->runs.size(), 2u);
  EXPECT_EQ(joined->runs[0].img_offset, card.start);
  EXPECT_EQ(joined->runs[0].len, card.first);
  EXPECT_EQ(joined->runs[1].img_offset, card.second);
  EXPECT_EQ(joined->runs[1].offset, card.first);
  EXPECT_EQ(joined->runs[1].len, rest);
}

TEST(ReassemblyPass, WithoutItsRestAPhotoIsCutAtTheBreak) {
  const Card card = make_card(false);
  test::TempDir dir;
  const test::RunRecord rec =
      test::run_engine("card", dir.str("out"), {"jpg"},
                       test::memory_opener(test::bytes_of(card.image)));
  EXPECT_EQ(rec.count(CarveStatus::corrupted), 1u);
  bool seen = false;
  for (const auto& [name, bytes] : test::files_under(dir.path() / "out")) {
    if (name.rfind("corrupted/", 0) != 0) continue;
    seen = true;
    EXPECT_EQ(bytes, test::bytes_of(card.split_photo.substr(0, card.first)));
  }
  EXPECT_TRUE(seen);
}

// Two copies of a photo's first piece, and one rest behind both: the rest
// goes to the first copy alone, whether the rests are looked for one piece
// after another or ahead on several threads over the map as the main pass
// left it (the second copy's look is then made again).
TEST(ReassemblyPass, ARestTakenByOneFileIsGivenToNoOtherOnAnyNumberOfThreads) {
  const std::string photo = read_data_file("fragment_photo.jpg");
  const std::string other = read_data_file("fragment_decoy.jpg");
  const std::string camera = read_data_file("fragment_camera.jpg");
  const uint64_t first = 4 * CLUSTER;
  std::string image =
      padded(camera) + padded(other) + padded(camera) + padded(other);
  const uint64_t copy_1 = image.size();
  image += photo.substr(0, first) + padded(other);
  const uint64_t copy_2 = image.size();
  image += photo.substr(0, first) + padded(other);
  const uint64_t rest = image.size();
  image += padded(photo.substr(first)) + noise(20 * CLUSTER, 4);

  test::TempDir dir;
  std::vector<std::string> logs_by_jobs;
  for (unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE(jobs);
    const std::string out = dir.str("out" + std::to_string(jobs));
    const test::RunRecord rec = test::run_engine(
        "card", out, {"jpg"}, test::memory_opener(test::bytes_of(image)),
        nullptr, false, jobs);
    EXPECT_EQ(
        std::count(rec.logs.begin(), rec.logs.end(),
                   "  fragments: " + std::to_string(copy_1) + "+" +
                       std::to_string(first) + ", " + std::to_string(rest) +
                       "+" + std::to_string(photo.size() - first)),
        1);
    EXPECT_EQ(rec.count(CarveStatus::corrupted), 1u);
    const auto files = test::files_under(std::filesystem::path(out));
    const Bytes first_piece = test::bytes_of(photo.substr(0, first));
    EXPECT_EQ(std::count_if(files.begin(), files.end(),
                            [&](const auto& f) {
                              return f.first.starts_with("corrupted/") &&
                                     f.second == first_piece;
                            }),
              1);
    std::string logs;
    for (std::string line : rec.logs) {
      if (const size_t at = line.find(out); at != std::string::npos)
        line.replace(at, out.size(), "OUT");
      logs += line + "\n";
    }
    logs_by_jobs.push_back(logs);
    (void)copy_2;
  }
  EXPECT_EQ(logs_by_jobs[0], logs_by_jobs[1]);
}

// A source that cannot seek, a stop and a device gone after the main pass
// leave the split photo corrupted, as the main pass carved it (held on the
// output drive meanwhile), and nothing else behind. None logs fragments.
TEST(ReassemblyPass, WithoutReadingAgainPiecesAreWrittenAsCarved) {
  const Card card = make_card(true);
  const Bytes image = test::bytes_of(card.image);
  const Bytes first_piece =
      test::bytes_of(card.split_photo.substr(0, card.first));
  const struct {
    After after;
    int kept;
    const char* line;
  } cases[] = {
      {After::cannot_seek, 1,
       "[INFO] Fragmented files are not put back together: card cannot "
       "seek"},
      {After::stop, 1, nullptr},
      {After::gone, 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.after));
    test::TempDir dir;
    auto stop = std::make_shared<StopEvent>();
    auto opener = [&](const std::string&) {
      return OpenResult{std::make_unique<Wrapped>(image, c.after, stop), {}};
    };
    const test::RunRecord rec =
        test::run_engine("card", dir.str("out"), {"jpg"}, opener, stop);
    int kept = 0;
    for (const auto& [name, bytes] : test::files_under(dir.path() / "out"))
      if (name.rfind("corrupted/", 0) == 0 &&
          bytes.size() >= first_piece.size() &&
          std::equal(first_piece.begin(), first_piece.end(), bytes.begin()))
        ++kept;
    EXPECT_EQ(kept, c.kept);
    for (const auto& e :
         std::filesystem::directory_iterator(dir.path() / "out"))
      EXPECT_TRUE(e.is_directory()) << e.path();  // no held piece left
    int told = 0;
    for (const std::string& line : rec.logs) {
      EXPECT_EQ(line.find("fragments:"), std::string::npos) << line;
      if (c.line && line.rfind(c.line, 0) == 0) ++told;
    }
    EXPECT_EQ(told, c.line ? 1 : 0);
  }
}

TEST(ClusterLayout, IsToldByWhereWholeFilesBegin) {
  const struct {
    const char* what;
    std::vector<uint64_t> starts;
    std::optional<ClusterLayout> want;
  } cases[] = {
      {"4 KiB clusters",
       {0, 8192, 20480, 4096 * 9, 4096 * 30},
       ClusterLayout{4096, 0}},
      {"32 KiB clusters from 1 MiB plus a sector",
       {1049088, 1049088 + 32768 * 3, 1049088 + 32768 * 10,
        1049088 + 32768 * 11, 1049088 + 32768 * 40},
       ClusterLayout{32768, 1049088 % 32768}},
      {"one start not on them",
       {0, 8192, 20480, 4096 * 9, 4096 * 30, 777},
       ClusterLayout{4096, 0}},
      {"too few to tell", {0, 65536, 131072}, std::nullopt},
      {"files back to back", {0, 1000, 5021, 9999, 12001, 17000}, std::nullopt},
      {"none", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(infer_cluster_layout(c.starts), c.want);
  }
}

}  // namespace
}  // namespace salvik
