// The ISO 9660 check: the primary volume descriptor states the piece's
// length and the descriptor set runs to its terminator. Damage to the
// directories and file data cannot be seen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "finders/kinds.h"
#include "tests/finders/finder_test_util.h"
#include "tests/test_util.h"

namespace salvik {
namespace {

using namespace test;

constexpr uint64_t SECTOR = 2048;
constexpr uint64_t PVD = ISO_SYSTEM_AREA;

CarveStatus judge(const Bytes& b) { return iso_verdict(view(b)); }

// Writes a volume descriptor of type `type` into sector `sector`.
void put_descriptor(Bytes& iso, uint64_t sector, uint8_t type) {
  const Bytes id = bytes({type, 'C', 'D', '0', '0', '1', 0x01});
  std::copy(id.begin(), id.end(), iso.begin() + sector * SECTOR);
}

void expect_real_image(const Bytes& iso) {
  EXPECT_EQ(judge(iso), CarveStatus::valid);
  for (const Damaged& d : damaged_copies(iso)) {
    SCOPED_TRACE(d.name);
    // No checksum covers an image: noise over its files leaves the
    // descriptors and the length sound.
    const bool over_files = d.name == "noise written over the middle";
    EXPECT_EQ(judge(d.bytes),
              over_files ? CarveStatus::valid : CarveStatus::corrupted);
  }
}

TEST(IsoCheck, ARealImageIsValidAndItsCutOrLengthenedCopiesCorrupted) {
  // xorriso, Joliet: primary, supplementary, terminator in sectors 16-18.
  expect_real_image(data_file("joliet.iso"));
}

TEST(IsoCheck, TheDescriptorSetRunsToItsTerminator) {
  auto image = [](uint64_t blocks, uint64_t block_size) {
    Bytes iso = iso_image(blocks, block_size, blocks * block_size);
    put_descriptor(iso, 17, 0xFF);
    return iso;
  };
  const Bytes iso = image(20, 2048);
  Bytes boot_and_joliet = image(20, 2048);
  put_descriptor(boot_and_joliet, 17, 0);  // boot record
  put_descriptor(boot_and_joliet, 18, 2);  // supplementary
  put_descriptor(boot_and_joliet, 19, 0xFF);
  Bytes no_terminator = iso;
  no_terminator[17 * SECTOR] = 2;
  Bytes gap = boot_and_joliet;
  gap[18 * SECTOR + 1] = 'X';  // "XD001"
  Bytes supplementary_first = iso;
  supplementary_first[PVD] = 2;
  Bytes longer = iso;
  longer.resize(longer.size() + SECTOR);
  const struct {
    const char* name;
    Bytes iso;
    CarveStatus want;
  } cases[] = {
      {"primary, terminator", iso, CarveStatus::valid},
      {"blocks of 512 bytes", image(80, 512), CarveStatus::valid},
      {"boot record and supplementary descriptor", boot_and_joliet,
       CarveStatus::valid},
      {"no terminator up to the end", no_terminator, CarveStatus::corrupted},
      {"a sector that is no descriptor", gap, CarveStatus::corrupted},
      {"a supplementary descriptor at sector 16", supplementary_first,
       CarveStatus::corrupted},
      {"a sector longer than stated", longer, CarveStatus::corrupted},
      {"a byte short", truncated(iso, iso.size() - 1), CarveStatus::corrupted},
      {"the system area and half the descriptor", truncated(iso, PVD + 1024),
       CarveStatus::corrupted},
      {"nothing", {}, CarveStatus::corrupted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judge(c.iso), c.want);
  }
}

// An image as xorriso writes it by default: Rock Ridge and Joliet, 300 KiB
// of padding counted in the volume space.
TEST(IsoCheckOnHost, ImagesXorrisoWritesAreValid) {
  if (find_program("xorriso").empty())
    GTEST_SKIP() << "needs xorriso (Debian package xorriso)";
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("salvik_iso_check_" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir / "disc" / "sub");
  {
    std::ofstream(dir / "disc" / "readme.txt") << "a file on a disc\n";
    const Bytes data = noise(50000, 3);
    std::ofstream(dir / "disc" / "sub" / "data.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
  }
  const std::string command =
      "xorriso -as mkisofs -quiet -R -J -V SALVIK -o '" +
      (dir / "disc.iso").string() + "' '" + (dir / "disc").string() +
      "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(dir / "disc.iso", std::ios::binary);
  const Bytes iso(std::istreambuf_iterator<char>(in), {});
  std::filesystem::remove_all(dir);
  ASSERT_GT(iso.size(), 300000u);
  expect_real_image(iso);
}

}  // namespace
}  // namespace salvik
