// The SQLite finder and check, over databases the sqlite3 program wrote
// (make_sqlite_data.sh): whole ones valid and located to their last byte,
// cut, padded and overwritten ones corrupted, header fields that no
// writer produces ruled out.
#include <gtest/gtest.h>

#include <set>

#include "finders/kinds.h"
#include "finders/sqlite/sqlite_pages.h"
#include "tests/finders/finder_test_util.h"

namespace salvik {
namespace {

using namespace test;

const char* const REAL_DATABASES[] = {"contacts.sqlite", "wal.sqlite",
                                      "vacuum.sqlite", "noschema.sqlite"};

CarveStatus judge(const Bytes& b) { return sqlite_verdict(view(b)); }

uint64_t be(const Bytes& b, uint64_t at, unsigned width) {
  uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v = (v << 8) | b[at + i];
  return v;
}

// The copy an SQLite older than 3.7.0 would have left: the same pages, the
// in-header page count not vouched for by the version-valid-for number.
Bytes with_stale_count(Bytes db) {
  db[95] ^= 0x40;
  return db;
}

TEST(SqliteCheck, RealDatabasesAreValidAndTheirDamagedCopiesCorrupted) {
  for (const char* name : REAL_DATABASES) {
    SCOPED_TRACE(name);
    const Bytes db = data_file(name);
    EXPECT_EQ(judge(db), CarveStatus::valid);
    EXPECT_EQ(judge(with_stale_count(db)), CarveStatus::valid);
    for (const Damaged& d : damaged_copies(db)) {
      // The one page of a database without tables is free space after its
      // header, and the middle of vacuum.sqlite is freelist leaves (the
      // rows deleted from its middle): nothing there to tell noise by. The
      // next test puts noise over every page.
      if (d.name == "noise written over the middle" &&
          (std::string(name) == "noschema.sqlite" ||
           std::string(name) == "vacuum.sqlite"))
        continue;
      SCOPED_TRACE(d.name);
      EXPECT_EQ(judge(d.bytes), CarveStatus::corrupted);
      EXPECT_EQ(judge(with_stale_count(d.bytes)), CarveStatus::corrupted);
    }
  }
}

// The pages of a freelist trunk's leaves hold whatever deleted rows left;
// every other page has a structure, and noise over it shows.
std::set<uint64_t> freelist_leaves(const Bytes& db) {
  const uint64_t page_size = be(db, 16, 2);
  std::set<uint64_t> leaves;
  for (uint64_t trunk = be(db, 32, 4); trunk != 0;) {
    const uint64_t base = (trunk - 1) * page_size;
    for (uint64_t i = 0; i < be(db, base + 4, 4); ++i)
      leaves.insert(be(db, base + 8 + 4 * i, 4));
    trunk = be(db, base, 4);
  }
  return leaves;
}

TEST(SqliteCheck, NoiseOverAnyPageIsSeenUnlessItIsAFreelistLeaf) {
  for (const char* name : {"contacts.sqlite", "wal.sqlite", "vacuum.sqlite"}) {
    SCOPED_TRACE(name);
    const Bytes db = data_file(name);
    const uint64_t page_size = be(db, 16, 2);
    const std::set<uint64_t> leaves = freelist_leaves(db);
    ASSERT_FALSE(leaves.empty());
    for (uint64_t page = 2; page <= db.size() / page_size; ++page) {
      Bytes damaged = db;
      const Bytes block = noise(page_size, static_cast<uint32_t>(page));
      std::copy(
          block.begin(), block.end(),
          damaged.begin() + static_cast<ptrdiff_t>((page - 1) * page_size));
      EXPECT_EQ(judge(damaged), leaves.count(page) ? CarveStatus::valid
                                                   : CarveStatus::corrupted)
          << "page " << page;
    }
  }
}

TEST(SqliteCheck, JudgesHeaderFieldsAgainstThePages) {
  const Bytes db = data_file("contacts.sqlite");
  auto set = [&](uint64_t at, uint64_t value, unsigned width) {
    Bytes b = db;
    put_be(b, at, value, width);
    return b;
  };
  const uint64_t pages = be(db, 28, 4);
  const struct {
    const char* name;
    Bytes db;
    CarveStatus want;
  } cases[] = {
      {"as written", db, CarveStatus::valid},
      {"one page more stated", set(28, pages + 1, 4), CarveStatus::corrupted},
      {"one page fewer stated", set(28, pages - 1, 4), CarveStatus::corrupted},
      {"freelist count one short", set(36, be(db, 36, 4) - 1, 4),
       CarveStatus::corrupted},
      {"freelist trunk elsewhere", set(32, 2, 4), CarveStatus::corrupted},
      {"page size 2048", set(16, 2048, 2), CarveStatus::corrupted},
      {"reserved bytes 32", set(20, 32, 1), CarveStatus::corrupted},
      {"auto-vacuum claimed", set(52, 3, 4), CarveStatus::corrupted},
      {"page 1 an index page", set(100, 10, 1), CarveStatus::corrupted},
      {"a stale count and a page more", with_stale_count(db + Bytes(1024, 0)),
       CarveStatus::corrupted},
      {"a stale count and half a page more",
       with_stale_count(db + Bytes(512, 0)), CarveStatus::corrupted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judge(c.db), c.want);
  }
}

TEST(SqliteFinder, EndsAtPageSizeTimesPageCountOrTheLastPageReached) {
  const Bytes db = data_file("contacts.sqlite");
  const Bytes wal = data_file("wal.sqlite");
  const Bytes stale = with_stale_count(db);
  auto with = [&](uint64_t at, uint64_t value, unsigned width) {
    Bytes b = db;
    put_be(b, at, value, width);
    return b;
  };
  const uint64_t n = db.size();
  const auto none = FinderResult::not_a_file();
  const std::vector<FinderCase> cases = {
      {"whole", db, 0, FinderResult::located(0, n)},
      {"with more behind", db + noise(5000), 0, FinderResult::located(0, n)},
      {"WAL mode", wal, 0, FinderResult::located(0, wal.size())},
      {"header only", truncated(db, 100), 0, FinderResult::need_more(0)},
      // The header's test reads page 1's cell count, at 103 and 104.
      {"header and page 1's type only", truncated(stale, 101), 0,
       FinderResult::need_more(0)},
      {"page 1's cell count cut", truncated(stale, 104), 0,
       FinderResult::need_more(0)},
      {"pages missing", truncated(db, n - 1), 0, FinderResult::need_more(0)},
      {"stale count, walked", stale + noise(3000), 0,
       FinderResult::located(0, n)},
      {"stale count, pages missing", truncated(stale, n / 2), 0,
       FinderResult::need_more(0)},
      {"stale count, a page broken",
       [&] {
         Bytes b = stale;
         b[1024] = 0x07;  // page 2's type
         return b;
       }(),
       0, none},
      {"page size 1000", with(16, 1000, 2), 0, none},
      {"page size 256", with(16, 256, 2), 0, none},
      {"write version 3", with(18, 3, 1), 0, none},
      {"read version 0", with(19, 0, 1), 0, none},
      {"usable size under 480",
       [&] {
         Bytes b = with(16, 512, 2);
         b[20] = 33;  // 512 - 33 = 479 bytes of each page usable
         return b;
       }(),
       0, none},
      {"payload fraction 65", with(21, 65, 1), 0, none},
      {"expansion bytes set", with(80, 1, 1), 0, none},
      {"schema format 5", with(44, 5, 4), 0, none},
      {"text encoding 4", with(56, 4, 4), 0, none},
      {"encoding 0 with tables", with(56, 0, 4), 0, none},
      {"freelist count without a trunk", with(32, 0, 4), 0, none},
      {"incremental vacuum without auto-vacuum", with(64, 1, 4), 0, none},
      {"page 1 not a table page", with(100, 2, 1), 0, none},
      {"larger than max_size", with(28, (1u << 20) + 1, 4), 0, none},
  };
  expect_cases(find_sqlite_end, cases);
}

// "SQLite format 3" stands in the sqlite3 library itself, among other
// strings; no field after it reads as a database header.
TEST(SqliteFinderOnHost, TheLibrarysOwnMagicStringMakesNoDatabase) {
  const std::filesystem::path lib = "/usr/lib/x86_64-linux-gnu/libsqlite3.so.0";
  if (!std::filesystem::exists(lib)) GTEST_SKIP() << lib << " is missing";
  std::ifstream in(lib, std::ios::binary);
  const Bytes code{std::istreambuf_iterator<char>(in), {}};
  const std::string_view magic = SQLITE_KIND.row.entry.header;
  uint64_t matches = 0;
  for (auto it = code.begin(); (it = std::search(it, code.end(), magic.begin(),
                                                 magic.end())) != code.end();
       ++it, ++matches) {
    const uint64_t idx = static_cast<uint64_t>(it - code.begin());
    EXPECT_EQ(find_sqlite_end(view(code), idx), FinderResult::not_a_file());
  }
  EXPECT_GE(matches, 1u);
}

}  // namespace
}  // namespace salvik
