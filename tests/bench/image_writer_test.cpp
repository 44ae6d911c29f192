#include "bench/image_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/sha256.h"
#include "tests/test_util.h"

namespace salvik::bench {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Real text files that every Debian system has (base-files).
const char* const LICENSES[] = {
    "/usr/share/common-licenses/GPL-3",
    "/usr/share/common-licenses/Apache-2.0",
    "/usr/share/common-licenses/MPL-2.0",
    "/usr/share/common-licenses/LGPL-2.1",
};

Bytes read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string sha256_of(const Bytes& bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.hex_digest();
}

TEST(Sha256, GivesTheKnownDigestsWhetherFedAtOnceOrInParts) {
  EXPECT_EQ(sha256_of({}),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Bytes abc = {'a', 'b', 'c'};
  EXPECT_EQ(sha256_of(abc),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 parts;
  parts.update(std::span<const uint8_t>(abc).first(1));
  parts.update({});
  parts.update(std::span<const uint8_t>(abc).subspan(1));
  EXPECT_EQ(parts.hex_digest(), sha256_of(abc));
}

TEST(ImageWriterOnHost, PutsEachPlacementAtItsExtentsAndFillerEverywhereElse) {
  for (const char* path : LICENSES)
    if (!fs::exists(path))
      GTEST_SKIP() << "needs " << path << " (Debian package base-files)";
  test::TempDir dir;
  std::vector<InputFile> inputs;
  std::vector<uint64_t> sizes;
  std::vector<Bytes> contents;
  for (const char* path : LICENSES) {
    contents.push_back(read_all(path));
    ASSERT_FALSE(contents.back().empty()) << path;
    inputs.push_back({path, contents.back().size()});
    sizes.push_back(contents.back().size());
  }
  LayoutOptions options{.seed = 11,
                        .image_size = 3 * MIB + 123,
                        .truncated_copies = 3,
                        .fragmented_copies = 3};
  Layout layout = plan_layout(sizes, options);
  const fs::path image = dir.path() / "image.bin";
  std::vector<ManifestRow> rows = write_image(image.string(), layout, inputs,
                                              FillerMode::mixed, options.seed);

  Bytes img = read_all(image);
  ASSERT_EQ(img.size(), options.image_size);
  ASSERT_EQ(rows.size(), layout.placements.size());
  Bytes expected_filler(img.size());
  fill(FillerMode::mixed, options.seed, 0, expected_filler);
  std::vector<bool> covered(img.size(), false);

  for (size_t i = 0; i < rows.size(); ++i) {
    const ManifestRow& row = rows[i];
    const Bytes& source = contents[layout.placements[i].input];
    SCOPED_TRACE(row.name + " " + std::string(copy_kind_name(row.copy)));
    Bytes joined;
    for (const Extent& e : row.extents) {
      joined.insert(joined.end(), img.begin() + static_cast<long>(e.offset),
                    img.begin() + static_cast<long>(e.end()));
      std::fill(covered.begin() + static_cast<long>(e.offset),
                covered.begin() + static_cast<long>(e.end()), true);
    }
    EXPECT_EQ(row.offset, row.extents.front().offset);
    EXPECT_EQ(row.length, joined.size());
    EXPECT_EQ(row.name,
              fs::path(inputs[layout.placements[i].input].path).filename());
    EXPECT_EQ(joined, Bytes(source.begin(),
                            source.begin() + static_cast<long>(row.length)));
    EXPECT_EQ(row.sha256, sha256_of(joined));
  }
  for (size_t pos = 0; pos < img.size(); ++pos) {
    if (!covered[pos] && img[pos] != expected_filler[pos]) {
      ADD_FAILURE() << "byte " << pos << " is neither a file's nor filler";
      break;
    }
  }
}

TEST(ImageWriter, RefusesAnInputWhoseSizeChangedSincePlanning) {
  test::TempDir dir;
  const fs::path input = dir.path() / "grows.txt";
  std::ofstream(input) << "short";
  std::vector<InputFile> inputs = {{input.string(), 5}};
  Layout layout = plan_layout({5}, {});
  std::ofstream(input, std::ios::app) << " and longer";
  try {
    write_image((dir.path() / "image.bin").string(), layout, inputs,
                FillerMode::zeros, 1);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(input.string()), std::string::npos)
        << e.what();
  }
}

TEST(Manifest, ListsRunsAfterAHeaderThatEndsWithTheImagePath) {
  std::vector<ManifestRow> rows = {
      {100,
       5000,
       std::string(64, 'a'),
       "photo.jpg",
       "jpg",
       CopyKind::whole,
       {{100, 5000, 0}}},
      {9000,
       1536,
       std::string(64, 'b'),
       "x y.pdf",
       "pdf",
       CopyKind::fragmented,
       {{9000, 1024, 0}, {11048, 512, 1024}}},
  };
  std::ostringstream out;
  write_manifest(out, {"/tmp/my image.bin", 20000, 7, FillerMode::zeros}, rows);
  EXPECT_EQ(out.str(),
            "# salvik-make-image size=20000 seed=7 filler=zeros "
            "image=/tmp/my image.bin\n"
            "offset\tlength\tsha256\tname\tkind\tcopy\textents\n"
            "100\t5000\t" +
                std::string(64, 'a') +
                "\tphoto.jpg\tjpg\twhole\t100+5000\n"
                "9000\t1536\t" +
                std::string(64, 'b') +
                "\tx y.pdf\tpdf\tfragmented\t9000+1024,11048+512\n");

  rows[0].name = "tab\there.jpg";
  std::ostringstream bad;
  EXPECT_THROW(write_manifest(bad, {}, rows), std::invalid_argument);
}

TEST(Manifest, KindIsTheLowerCasedExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"IMG_0001.JPG", "jpg"},
      {"archive.tar.gz", "gz"},
      {"carved_7z_0001.7z", "7z"},
      {"README", "-"},
      {".bashrc", "-"},
      {"trailing.", "-"},
  };
  for (const auto& [name, kind] : cases) {
    EXPECT_EQ(kind_of(name), kind) << name;
  }
}

TEST(ParseSize, ReadsDigitsWithABinarySuffix) {
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"4096", 4096},
      {"64K", 64 * 1024},
      {"256M", 256 * MIB},
      {"256m", 256 * MIB},
      {"256MiB", 256 * MIB},
      {"1MB", MIB},
      {"2G", 2048 * MIB},
      {"1T", 1024ull * 1024 * MIB},
      {"", std::nullopt},
      {"M", std::nullopt},
      {"-1", std::nullopt},
      {"12X", std::nullopt},
      {"12MiBs", std::nullopt},
      {"1 M", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"17179869184G", std::nullopt},  // 2^64 bytes
  };
  for (const auto& [text, size] : cases) {
    EXPECT_EQ(parse_size(text), size) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace salvik::bench
