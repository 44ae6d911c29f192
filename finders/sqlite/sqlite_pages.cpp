// The walk of an SQLite database's pages: b-trees, overflow chains and the
// freelist, each page claimed once, every read bounded by the bytes given.
#include "finders/sqlite/sqlite_pages.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "finders/common/bounded_reader.h"

namespace salvik {
namespace {

using namespace sqlite_page_type;

enum class Tree { any, table, index };

// The roles a pointer-map entry gives a page, and the page it names.
enum Role : uint8_t {
  NONE = 0,
  ROOT = 1,            // a b-tree's root (parent 0)
  FREE = 2,            // on the freelist (parent 0)
  FIRST_OVERFLOW = 3,  // parent: the b-tree page of the cell
  NEXT_OVERFLOW = 4,   // parent: the overflow page before it
  CHILD = 5,           // a b-tree page below the root: its parent page
  POINTER_MAP = 255,   // not an entry: the map's own pages
};

// A cell's payload: where its local part lies in the file, how long the
// whole payload is, and the overflow page that holds the rest (0: none).
struct Payload {
  uint64_t local_at = 0;
  uint64_t local = 0;
  uint64_t size = 0;
  uint64_t overflow = 0;
};

// Reads payload bytes in increasing order, following the overflow chain.
// The walk has claimed the chain's pages before any read, so each lies in
// the file.
class PayloadReader {
 public:
  PayloadReader(ByteView file, const Payload& p, uint64_t page_size,
                uint64_t usable)
      : file_(file), p_(p), page_size_(page_size), usable_(usable) {}

  std::optional<uint8_t> at(uint64_t i) {
    if (i >= p_.size) return std::nullopt;
    if (i < p_.local) return file_[p_.local_at + i];
    const uint64_t per_page = usable_ - 4;
    const uint64_t k = (i - p_.local) / per_page;
    if (page_ == 0) page_ = p_.overflow, page_index_ = 0;
    for (; page_index_ < k; ++page_index_) {
      page_ = *be32(file_, base());
      if (page_ == 0) return std::nullopt;
    }
    return file_[base() + 4 + (i - p_.local) % per_page];
  }

 private:
  uint64_t base() const { return (page_ - 1) * page_size_; }
  ByteView file_;
  Payload p_;
  uint64_t page_size_, usable_;
  uint64_t page_ = 0, page_index_ = 0;
};

// An SQLite varint at `pos`, read no further than `end`: its value and
// length (1 to 9 bytes; the ninth gives all its 8 bits).
struct Varint {
  uint64_t value = 0;
  uint64_t length = 0;
};
template <typename ByteAt>
std::optional<Varint> read_varint(ByteAt byte_at, uint64_t pos) {
  Varint v;
  for (unsigned i = 0; i < 9; ++i) {
    const std::optional<uint8_t> b = byte_at(pos + i);
    if (!b) return std::nullopt;
    v.length = i + 1;
    if (i == 8) {
      v.value = (v.value << 8) | *b;
      return v;
    }
    v.value = (v.value << 7) | (*b & 0x7F);
    if ((*b & 0x80) == 0) return v;
  }
  return v;
}

// The bytes a record column of serial type `t` holds; nullopt for the
// reserved types 10 and 11.
std::optional<uint64_t> serial_size(uint64_t t) {
  static constexpr uint64_t FIXED[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
  if (t < 10) return FIXED[t];
  if (t < 12) return std::nullopt;
  return (t - 12) / 2;
}

class Walk {
 public:
  Walk(ByteView file, const SqliteHeader& h, uint64_t most_pages)
      : file_(file),
        h_(h),
        most_(most_pages),
        // Pages past the file's end are missing, not claimed: the tables
        // need room for the pages there are, whatever `most_pages` allows.
        there_(std::min(most_pages, file.size() / h.page_size)),
        claimed_(there_ + 1) {}

  PageWalk run();

 private:
  struct Pending {
    uint64_t page;
    Tree kind;
    uint64_t parent;  // 0 for a root
  };
  WalkOutcome claim(uint64_t page, Role role, uint64_t parent);
  WalkOutcome tree(uint64_t root, bool schema);
  WalkOutcome page(const Pending& p, bool schema, std::vector<Pending>& stack);
  WalkOutcome payload(uint64_t page, uint64_t at, uint64_t end, bool index,
                      uint64_t& size, bool schema);
  WalkOutcome freelist();
  bool pointer_map_agrees() const;

  ByteView file_;
  SqliteHeader h_;
  uint64_t most_;
  uint64_t there_;
  std::vector<bool> claimed_;
  // With auto-vacuum: each page's role and the page it names, as its
  // pointer-map entry must state them.
  std::vector<Role> role_;
  std::vector<uint32_t> parent_;
  std::vector<uint64_t> roots_;
  PageWalk result_;
};

WalkOutcome Walk::claim(uint64_t page, Role role, uint64_t parent) {
  if (page == 0 || page > most_) return WalkOutcome::broken;
  if (page > there_) return WalkOutcome::missing;
  if (claimed_[page]) return WalkOutcome::broken;
  claimed_[page] = true;
  if (h_.auto_vacuum) {
    role_[page] = role;
    parent_[page] = static_cast<uint32_t>(parent);
  }
  ++result_.reached;
  // The map's pages are claimed up front, as far as the file goes; they
  // do not end a database.
  if (role != POINTER_MAP)
    result_.last_page = std::max(result_.last_page, page);
  return WalkOutcome::whole;
}

PageWalk Walk::run() {
  // Pointer-map pages: page 2, then one after every usable / 5 pages they
  // map. They belong to no tree; reaching one from a tree is damage.
  if (h_.auto_vacuum) {
    role_.assign(there_ + 1, NONE);
    parent_.assign(there_ + 1, 0);
    for (uint64_t p = 2; p <= there_; p += h_.usable / 5 + 1) {
      if (claim(p, POINTER_MAP, 0) != WalkOutcome::whole) break;
    }
  }
  WalkOutcome o = tree(1, true);
  for (size_t i = 0; o == WalkOutcome::whole && i < roots_.size(); ++i)
    o = tree(roots_[i], false);
  if (o == WalkOutcome::whole) o = freelist();
  if (o == WalkOutcome::whole && h_.auto_vacuum && !pointer_map_agrees())
    o = WalkOutcome::broken;
  result_.outcome = o;
  return result_;
}

// Depth first, children in cell order, on a stack of its own: a tree of
// many levels (or a loop in damaged bytes, caught by claim) must not run
// the call stack out.
WalkOutcome Walk::tree(uint64_t root, bool schema) {
  std::vector<Pending> stack = {{root, schema ? Tree::table : Tree::any, 0}};
  while (!stack.empty()) {
    const Pending next = stack.back();
    stack.pop_back();
    const size_t children_at = stack.size();
    if (WalkOutcome o = page(next, schema, stack); o != WalkOutcome::whole)
      return o;
    std::reverse(stack.begin() + static_cast<ptrdiff_t>(children_at),
                 stack.end());
  }
  return WalkOutcome::whole;
}

WalkOutcome Walk::page(const Pending& p, bool schema,
                       std::vector<Pending>& stack) {
  constexpr auto BROKEN = WalkOutcome::broken;
  const uint64_t number = p.page;
  if (WalkOutcome o = claim(number, p.parent == 0 ? ROOT : CHILD, p.parent);
      o != WalkOutcome::whole)
    return o;
  const uint64_t base = (number - 1) * h_.page_size;
  const uint64_t U = h_.usable;  // offsets below count from `base`
  const uint64_t hdr = number == 1 ? SQLITE_HEADER_SIZE : 0;
  const uint8_t type = file_[base + hdr];
  const bool table = type == TABLE_LEAF || type == TABLE_INTERIOR;
  const bool index = type == INDEX_LEAF || type == INDEX_INTERIOR;
  if (!table && !index) return BROKEN;
  if ((p.kind == Tree::table && !table) || (p.kind == Tree::index && !index))
    return BROKEN;
  const Tree kind = table ? Tree::table : Tree::index;
  const bool interior = type == TABLE_INTERIOR || type == INDEX_INTERIOR;
  const uint64_t header_end = hdr + (interior ? 12 : 8);
  if (header_end > U) return BROKEN;
  const uint64_t first_free = *be16(file_, base + hdr + 1);
  const uint64_t cells = *be16(file_, base + hdr + 3);
  uint64_t content = *be16(file_, base + hdr + 5);
  if (content == 0) content = 65536;
  const uint64_t fragmented = file_[base + hdr + 7];
  if (header_end + 2 * cells > content || content > U) return BROKEN;

  // The stretches of the content area that cells and freeblocks take.
  std::vector<std::pair<uint64_t, uint64_t>> taken;
  taken.reserve(cells + 8);
  for (uint64_t i = 0; i < cells; ++i) {
    const uint64_t at = *be16(file_, base + header_end + 2 * i);
    if (at < content || at >= U) return BROKEN;
    uint64_t size = 0;
    uint64_t pos = at;
    if (interior) {
      if (at + 4 > U) return BROKEN;
      stack.push_back({*be32(file_, base + at), kind, number});
      pos += 4;
    }
    if (type == TABLE_INTERIOR) {
      auto byte = [&](uint64_t p) -> std::optional<uint8_t> {
        if (p >= U) return std::nullopt;
        return file_[base + p];
      };
      const std::optional<Varint> rowid = read_varint(byte, pos);
      if (!rowid) return BROKEN;
      size = 4 + rowid->length;
    } else {
      if (WalkOutcome o =
              payload(number, base + pos, base + U, index, size, schema);
          o != WalkOutcome::whole)
        return o;
      size += pos - at;
    }
    size = std::max<uint64_t>(size, 4);  // cells are never shorter
    if (at + size > U) return BROKEN;
    taken.emplace_back(at, at + size);
  }
  if (interior) stack.push_back({*be32(file_, base + hdr + 8), kind, number});

  // Freeblocks, in increasing order: 2 bytes of next, 2 of size.
  for (uint64_t at = first_free, last = 0; at != 0;) {
    if (at < content || at <= last || at + 4 > U) return BROKEN;
    const uint64_t size = *be16(file_, base + at + 2);
    if (size < 4 || at + size > U) return BROKEN;
    taken.emplace_back(at, at + size);
    last = at;
    at = *be16(file_, base + at);
  }
  std::sort(taken.begin(), taken.end());
  uint64_t sum = 0;
  for (size_t i = 0; i < taken.size(); ++i) {
    if (i > 0 && taken[i].first < taken[i - 1].second) return BROKEN;
    sum += taken[i].second - taken[i].first;
  }
  // What cells and freeblocks leave of the content area is the page's
  // fragmented bytes; noise over a page rarely keeps that sum.
  if (sum + fragmented != U - content) return BROKEN;
  return WalkOutcome::whole;
}

// The payload of a leaf or index cell: its size varint at `at` (for table
// leaves a rowid follows), the local part, the overflow chain, the record
// header. `size` is set to the cell's bytes on its page from `at` on.
WalkOutcome Walk::payload(uint64_t page, uint64_t at, uint64_t end, bool index,
                          uint64_t& size, bool schema) {
  constexpr auto BROKEN = WalkOutcome::broken;
  auto byte = [&](uint64_t p) -> std::optional<uint8_t> {
    if (p >= end) return std::nullopt;
    return file_[p];
  };
  const std::optional<Varint> length = read_varint(byte, at);
  if (!length) return BROKEN;
  uint64_t pos = at + length->length;
  if (!index) {
    const std::optional<Varint> rowid = read_varint(byte, pos);
    if (!rowid) return BROKEN;
    pos += rowid->length;
  }
  const uint64_t U = h_.usable;
  const uint64_t P = length->value;
  // How much of the payload stays on the page, by the file format's rule.
  const uint64_t X = index ? (U - 12) * 64 / 255 - 23 : U - 35;
  const uint64_t M = (U - 12) * 32 / 255 - 23;
  Payload p{pos, P, P, 0};
  if (P > X) {
    if (P > most_ * h_.page_size) return BROKEN;
    const uint64_t K = M + (P - M) % (U - 4);
    p.local = K <= X ? K : M;
  }
  if (pos + p.local + (P > p.local ? 4 : 0) > end) return BROKEN;
  size = pos - at + p.local;
  if (P > p.local) {
    p.overflow = *be32(file_, pos + p.local);
    size += 4;
    const uint64_t pages = (P - p.local + U - 5) / (U - 4);
    uint64_t next = p.overflow, before = page;
    for (uint64_t k = 0; k < pages; ++k) {
      if (next == 0) return BROKEN;
      if (WalkOutcome o =
              claim(next, k == 0 ? FIRST_OVERFLOW : NEXT_OVERFLOW, before);
          o != WalkOutcome::whole)
        return o;
      before = next;
      next = *be32(file_, (next - 1) * h_.page_size);
    }
    if (next != 0) return BROKEN;
  }

  // The record: a header of serial types whose columns fill the payload.
  PayloadReader r(file_, p, h_.page_size, U);
  auto in_payload = [&](uint64_t i) { return r.at(i); };
  const std::optional<Varint> header = read_varint(in_payload, 0);
  if (!header || header->value < header->length || header->value > P)
    return BROKEN;
  uint64_t body = 0, column = 0, root_at = 0, root_type = 0;
  for (uint64_t i = header->length; i < header->value; ++column) {
    const std::optional<Varint> t = read_varint(in_payload, i);
    if (!t || i + t->length > header->value) return BROKEN;
    const std::optional<uint64_t> n = serial_size(t->value);
    if (!n || *n > P) return BROKEN;
    // The schema table's columns: type, name, tbl_name, rootpage, sql.
    if (column == 3) root_at = header->value + body, root_type = t->value;
    body += *n;
    i += t->length;
  }
  if (header->value + body != P) return BROKEN;
  if (schema && !index && column >= 4 && root_type >= 1 && root_type <= 6) {
    const uint64_t width = *serial_size(root_type);
    uint64_t root = 0;
    for (uint64_t i = 0; i < width; ++i)
      root = (root << 8) | *r.at(root_at + i);
    // 0 is a view's, a trigger's or a virtual table's: no b-tree.
    if (root != 0) roots_.push_back(root);
  } else if (schema && !index && column >= 4 && root_type == 9) {
    roots_.push_back(1);  // the integer 1: page 1 again, which is damage
  }
  return WalkOutcome::whole;
}

// Trunk pages: the next trunk, a count of leaves, then their numbers.
WalkOutcome Walk::freelist() {
  constexpr auto BROKEN = WalkOutcome::broken;
  uint64_t pages = 0;
  for (uint64_t trunk = h_.freelist_trunk; trunk != 0;) {
    if (WalkOutcome o = claim(trunk, FREE, 0); o != WalkOutcome::whole)
      return o;
    const uint64_t base = (trunk - 1) * h_.page_size;
    const uint64_t leaves = *be32(file_, base + 4);
    if (leaves > h_.usable / 4 - 2) return BROKEN;
    for (uint64_t i = 0; i < leaves; ++i)
      if (WalkOutcome o = claim(*be32(file_, base + 8 + 4 * i), FREE, 0);
          o != WalkOutcome::whole)
        return o;
    pages += 1 + leaves;
    if (pages > h_.freelist_count) return BROKEN;
    trunk = *be32(file_, base);
  }
  return pages == h_.freelist_count ? WalkOutcome::whole : BROKEN;
}

// Every page the walk reached has the pointer-map entry its role gives it:
// 5 bytes, the role and the parent's number, for each page that follows a
// map page, in order.
bool Walk::pointer_map_agrees() const {
  const uint64_t step = h_.usable / 5 + 1;
  for (uint64_t page = 3; page < role_.size(); ++page) {
    if (role_[page] == NONE || role_[page] == POINTER_MAP) continue;
    const uint64_t map = page - (page - 2) % step;
    const uint64_t at = (map - 1) * h_.page_size + 5 * (page - map - 1);
    if (file_[at] != role_[page] || *be32(file_, at + 1) != parent_[page])
      return false;
  }
  return true;
}

}  // namespace

PageWalk walk_sqlite_pages(ByteView file, const SqliteHeader& h,
                           uint64_t most_pages) {
  return Walk(file, h, most_pages).run();
}

}  // namespace salvik
