// Long files that pend through the scratch file in the output folder: the
// scratch file becomes the carved file where the piece starts it, and is
// copied otherwise. Each image is carved twice, through the scratch file
// and with the window in memory (where every piece is written from
// memory): files, log lines and report must be the same, and the files
// must be the bytes placed in the image.
#include <gtest/gtest.h>

#include <regex>

#include "engine/carving_engine.h"
#include "tests/engine/engine_test_util.h"
#include "tests/test_util.h"

namespace salvik::test {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t MB = 1048576;
constexpr uint64_t BLOCK = 2048;

Bytes slice(const Bytes& b, uint64_t from, uint64_t length) {
  return Bytes(b.begin() + static_cast<ptrdiff_t>(from),
               b.begin() + static_cast<ptrdiff_t>(from + length));
}

// An ISO 9660 volume of `blocks` sectors at `at`: its primary volume
// descriptor 32 KiB in and the set terminator behind it; its other bytes
// are what the image holds there.
void place_iso(Bytes& image, uint64_t at, uint32_t blocks) {
  const uint64_t pvd = at + 32768;
  const Bytes id = bytes_of(
      "\x01"
      "CD001\x01");
  const Bytes end = bytes_of(
      "\xFF"
      "CD001\x01");
  std::copy(id.begin(), id.end(), image.begin() + static_cast<ptrdiff_t>(pvd));
  std::copy(end.begin(), end.end(),
            image.begin() + static_cast<ptrdiff_t>(pvd + BLOCK));
  for (int i = 0; i < 4; ++i) {
    image[pvd + 80 + i] = uint8_t(blocks >> (8 * i));
    image[pvd + 84 + i] = 0;
  }
  image[pvd + 128] = uint8_t(BLOCK & 0xFF);
  image[pvd + 129] = uint8_t(BLOCK >> 8);
}

// A zip archive of one stored member of `length` bytes of noise.
Bytes long_zip(uint64_t length, uint32_t seed) {
  const Bytes noise = inert_noise(length, seed);
  return zip_file({{"member.bin", std::string(noise.begin(), noise.end())}});
}

// Sets the stop flag once the source has been read past `at`, as a user
// who stops the run while a long file pends.
class StopsAfter final : public RawDevice {
 public:
  StopsAfter(std::unique_ptr<RawDevice> device, uint64_t at,
             std::shared_ptr<StopEvent> stop)
      : device_(std::move(device)), at_(at), stop_(std::move(stop)) {}
  ReadResult read(uint8_t* dst, size_t count) override {
    ReadResult r = device_->read(dst, count);
    read_ += r.count;
    if (read_ > at_) stop_->set();
    return r;
  }
  void skip(uint64_t count) override {
    read_ += count;
    device_->skip(count);
  }
  bool seekable() const override { return device_->seekable(); }
  void rewind(uint64_t count) override { device_->rewind(count); }
  ReadResult read_at(uint64_t offset, uint8_t* dst, size_t count) override {
    return device_->read_at(offset, dst, count);
  }
  void close() override { device_->close(); }
  std::optional<uint64_t> size() const override { return device_->size(); }

 private:
  std::unique_ptr<RawDevice> device_;
  uint64_t at_;
  uint64_t read_ = 0;
  std::shared_ptr<StopEvent> stop_;
};

struct Carved {
  RunOutcome outcome = RunOutcome::finished;
  std::vector<std::string> logs;
  std::map<std::string, Bytes> files;  // hidden ones too, but the report
  std::string report;                  // its times left out
};

Carved carve(const Bytes& image, const std::vector<std::string>& keys,
             bool scratch_file, unsigned jobs, const fs::path& out,
             uint64_t stop_after = UINT64_MAX) {
  Carved c;
  auto stop = std::make_shared<StopEvent>();
  const DeviceOpener plain = memory_opener(image);
  EngineOptions options;
  options.source = "vol";
  options.out_dir = path_text(out);
  options.kinds = kinds_of(keys);
  options.on_log = [&](const LogEvent& e) { c.logs.push_back(e.text); };
  options.stop = stop;
  options.open_device = [&](const std::string& path) {
    OpenResult opened = plain(path);
    opened.device = std::make_unique<StopsAfter>(std::move(opened.device),
                                                 stop_after, stop);
    return opened;
  };
  options.scratch_file = scratch_file;
  options.jobs = jobs;
  options.write_report = true;
  c.outcome = CarvingEngine(std::move(options)).run().outcome;
  c.files = carved_files_under(out);
  const Bytes report = read_file(out / "report.xml");
  c.report = std::regex_replace(std::string(report.begin(), report.end()),
                                std::regex("time>[^<]*<"), "time><");
  fs::remove_all(out);
  return c;
}

TEST(LongPiece, ScratchFileBecomesTheFileAndTheOutputIsAsFromMemory) {
  const uint32_t ISO_BLOCKS = 20 * 1024;  // 40 MiB
  const uint64_t ISO = ISO_BLOCKS * BLOCK;
  const uint64_t AT = MB + 7;
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    // Places the files in the image; answers what is to come out.
    std::function<std::map<std::string, Bytes>(Bytes&)> place;
    uint64_t stop_after = UINT64_MAX;
    RunOutcome outcome = RunOutcome::finished;
  };
  const Case cases[] = {
      {"a disc image alone",
       {"iso"},
       [&](Bytes& image) {
         place_iso(image, AT, ISO_BLOCKS);
         return std::map<std::string, Bytes>{
             {"valid/iso/carved_iso_0001.iso", slice(image, AT, ISO)}};
       }},
      // The archive still pends when the image ends: the window's bytes
      // from it on stay in memory, the image's own pages among them.
      {"an archive pending inside it, past its end",
       {"iso", "zip"},
       [&](Bytes& image) {
         place_iso(image, AT, ISO_BLOCKS);
         const Bytes zip = long_zip(6 * MB, 3);
         const uint64_t zip_at = AT + ISO - 2 * MB - 5;
         std::copy(zip.begin(), zip.end(),
                   image.begin() + static_cast<ptrdiff_t>(zip_at));
         return std::map<std::string, Bytes>{
             {"valid/iso/carved_iso_0001.iso", slice(image, AT, ISO)},
             {"valid/zip/carved_zip_0001.zip", zip}};
       }},
      // A long archive that starts the scratch file ends inside the image,
      // which then pends from inside the first's file, and then starts the
      // window: both become their files in turn. The image's descriptors
      // lie behind the archive, which stays whole.
      {"a long archive, then an image that starts inside it",
       {"iso", "zip"},
       [&](Bytes& image) {
         const Bytes zip = long_zip(36 * MB, 4);
         std::copy(zip.begin(), zip.end(),
                   image.begin() + static_cast<ptrdiff_t>(AT));
         const uint64_t iso_at = AT + zip.size() - 20000;
         place_iso(image, iso_at, ISO_BLOCKS);
         return std::map<std::string, Bytes>{
             {"valid/zip/carved_zip_0001.zip", zip},
             {"valid/iso/carved_iso_0001.iso", slice(image, iso_at, ISO)}};
       }},
      // The broken archive is held back for the pass after the main one,
      // written from the scratch file; the image that pends from inside
      // it no longer starts the scratch file, and is copied out of it.
      {"an archive held back for reassembly, an image inside it",
       {"iso", "zip"},
       [&](Bytes& image) {
         Bytes zip = long_zip(36 * MB, 5);
         zip[20 * MB] ^= 0x01;  // its member no longer matches its CRC
         std::copy(zip.begin(), zip.end(),
                   image.begin() + static_cast<ptrdiff_t>(AT));
         const uint64_t iso_at = AT + 30 * MB + 11;
         place_iso(image, iso_at, ISO_BLOCKS);
         return std::map<std::string, Bytes>{
             {"corrupted/zip/carved_zip_0001.zip",
              slice(image, AT, zip.size())},
             {"valid/iso/carved_iso_0001.iso", slice(image, iso_at, ISO)}};
       }},
      // Cut where the reading stopped, filed corrupted from the scratch
      // file.
      {"a disc image pending when the run is stopped",
       {"iso"},
       [&](Bytes& image) {
         place_iso(image, AT, ISO_BLOCKS);
         return std::map<std::string, Bytes>{};
       },
       AT + 36 * MB,
       RunOutcome::stopped},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes image = inert_noise(80 * MB, 8);
    const std::map<std::string, Bytes> expected = c.place(image);
    for (unsigned jobs : {1u, 4u}) {
      SCOPED_TRACE(jobs);
      const Carved spilled =
          carve(image, c.keys, true, jobs, dir.path() / "out", c.stop_after);
      const Carved in_memory =
          carve(image, c.keys, false, jobs, dir.path() / "out", c.stop_after);
      EXPECT_EQ(spilled.outcome, c.outcome);
      EXPECT_EQ(spilled.logs, in_memory.logs);
      EXPECT_EQ(spilled.report, in_memory.report);
      EXPECT_TRUE(spilled.files == in_memory.files);
      if (c.outcome == RunOutcome::finished) {
        EXPECT_TRUE(spilled.files == expected);
        continue;
      }
      ASSERT_EQ(spilled.files.size(), 1u);
      const auto& [name, cut] = *spilled.files.begin();
      EXPECT_EQ(name, "corrupted/iso/carved_iso_0001.iso");
      EXPECT_GT(cut.size(), 35 * MB);
      EXPECT_LT(cut.size(), ISO);
      EXPECT_TRUE(cut == slice(image, AT, cut.size()));
    }
  }
}

}  // namespace
}  // namespace salvik::test
