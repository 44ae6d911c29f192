// The IFD walk of TIFF files and the raw formats built on them.
#include "finders/tiff/tiff_layout.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "finders/common/bounded_reader.h"
#include "finders/common/bytes.h"

namespace salvik::tiff {
namespace {

using namespace std::string_view_literals;

constexpr uint64_t HEADER = 8;
constexpr uint64_t ENTRY = 12;
constexpr uint64_t MOST_IFDS = 256;
constexpr unsigned MOST_DEPTH = 6;
constexpr uint64_t MOST_ARRAY_ENTRIES = uint64_t{1} << 22;
constexpr uint64_t IFD0_MOST_ENTRIES = 1000;
constexpr uint64_t MOST_ENTRIES = 4096;

constexpr uint16_t MAGIC_TIFF = 42;
constexpr uint16_t MAGIC_ORF = 0x4F52;  // "RO" read in the file's order
constexpr uint16_t MAGIC_ORF_RS = 0x5352;
constexpr uint16_t MAGIC_RW2 = 0x55;

enum Tag : uint16_t {
  RW2_JPG_FROM_RAW = 0x2E,
  COMPRESSION = 259,
  MAKE = 271,
  STRIP_OFFSETS = 273,
  STRIP_BYTE_COUNTS = 279,
  RW2_CAMERA_IFD = 0x120,
  TILE_OFFSETS = 324,
  TILE_BYTE_COUNTS = 325,
  SUB_IFDS = 330,
  JPEG_TABLES = 347,
  JPEG_FORMAT = 513,
  JPEG_FORMAT_LENGTH = 514,
  EXIF_IFD = 34665,
  GPS_IFD = 34853,
  MAKER_NOTE = 37500,
  INTEROP_IFD = 40965,
  DNG_VERSION = 50706,
};

// Compressions whose strips or tiles are JPEG streams: old-style JPEG
// (only Canon's CR2 writes each strip whole), JPEG, and DNG's lossy JPEG.
constexpr uint64_t OLD_JPEG = 6;
constexpr uint64_t NEW_JPEG = 7;
constexpr uint64_t DNG_LOSSY_JPEG = 34892;

// The size of one value of each type TIFF 6.0 and its supplements define
// (13 is the IFD type of SubIFDs); 0 for any other.
constexpr uint64_t type_size(uint64_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
      return 1;
    case 3:
    case 8:
      return 2;
    case 4:
    case 9:
    case 11:
    case 13:
      return 4;
    case 5:
    case 10:
    case 12:
      return 8;
    default:
      return 0;
  }
}

// Where a tree of IFDs counts its offsets from, and in which byte order:
// the file's start, or a Nikon maker note's own TIFF header.
struct Base {
  uint64_t at = 0;
  bool big = false;
};

struct Entry {
  uint64_t tag = 0;
  uint64_t type = 0;
  uint64_t count = 0;
  uint64_t value_at = 0;  // where the value's bytes lie in the file
  uint64_t value_size = 0;
};

// What follows from an IFD: the IFDs its link leads to (IFD0 and SubIFDs),
// none (the EXIF, GPS and Interop IFDs), or nothing at all (a maker note).
enum class Role { chain, single, note };

// How a maker note lays out its IFD: the name it opens with, where its IFD
// starts within it, and whether its offsets count from the note.
struct NoteLayout {
  std::string_view prefix;
  uint64_t ifd_at;
  bool from_note;
  bool own_header;  // a TIFF header at ifd_at, offsets counted from it
};
constexpr std::array<NoteLayout, 5> NOTE_LAYOUTS = {{
    {"Nikon\0"sv, 10, true, true},
    {"OLYMPUS\0"sv, 12, true, false},
    {"OLYMP\0"sv, 8, false, false},
    {"SONY DSC \0\0\0"sv, 12, false, false},
    {"Panasonic\0\0\0"sv, 12, false, false},
}};

class Walker {
 public:
  explicit Walker(ByteView file) : file_(file) {}

  Walk run();

 private:
  // Each returns false when the walk stops (outcome_ says why).
  bool stop(WalkOutcome outcome, const char* why) {
    outcome_ = outcome;
    fault_ = why;
    return false;
  }
  bool need_more() { return stop(WalkOutcome::need_more, "past the end"); }

  std::optional<uint64_t> u16(const Base& b, uint64_t pos) const {
    return b.big ? be16(file_, pos) : le16(file_, pos);
  }
  std::optional<uint64_t> u32(const Base& b, uint64_t pos) const {
    return b.big ? be32(file_, pos) : le32(file_, pos);
  }

  bool note_region(uint64_t begin, uint64_t size);
  bool walk_chain(const Base& base, uint64_t offset, Role role, unsigned depth);
  bool walk_ifd(const Base& base, uint64_t at, Role role, unsigned depth,
                uint64_t* next);
  bool read_entry(const Base& base, uint64_t pos, Entry* e);
  bool read_array(const Base& base, const Entry& e, std::vector<uint64_t>* out);
  bool note_images(const Base& base, const std::vector<Entry>& entries,
                   uint64_t offsets_tag, uint64_t counts_tag, bool jpeg,
                   bool whole);
  bool walk_maker_note(const Entry& note);

  ByteView file_;
  Layout layout_;
  WalkOutcome outcome_ = WalkOutcome::whole;
  const char* fault_ = "";
  std::vector<uint64_t> seen_;
  uint64_t array_entries_ = 0;
  bool has_image_ = false;  // a strip or a tile outside maker notes
  bool in_note_ = false;    // regions found now are a maker note's guess
  std::vector<std::pair<uint64_t, uint64_t>> note_regions_;
};

bool Walker::note_region(uint64_t begin, uint64_t size) {
  if (size == 0) return true;
  if (begin < HEADER) return stop(WalkOutcome::broken, "points into header");
  if (begin > FARTHEST || size > FARTHEST - begin)
    return stop(WalkOutcome::broken, "points past the largest file");
  if (in_note_)
    note_regions_.emplace_back(begin, begin + size);
  else
    layout_.end = std::max(layout_.end, begin + size);
  return true;
}

bool Walker::read_entry(const Base& base, uint64_t pos, Entry* e) {
  e->tag = *u16(base, pos);
  e->type = *u16(base, pos + 2);
  e->count = *u32(base, pos + 4);
  e->value_size = e->count * type_size(e->type);
  if (e->value_size <= 4) {
    e->value_at = pos + 8;
    return true;
  }
  e->value_at = base.at + *u32(base, pos + 8);
  return note_region(e->value_at, e->value_size);
}

// The values of a SHORT, LONG or IFD entry: offsets, byte counts.
bool Walker::read_array(const Base& base, const Entry& e,
                        std::vector<uint64_t>* out) {
  out->clear();
  const uint64_t width = type_size(e.type);
  if (e.type != 3 && e.type != 4 && e.type != 13)
    return stop(WalkOutcome::broken, "offsets of a type other than integer");
  if (e.count > MOST_ARRAY_ENTRIES - array_entries_)
    return stop(WalkOutcome::broken, "too many strips or tiles");
  array_entries_ += e.count;
  if (!has_bytes(file_, e.value_at, e.value_size)) return need_more();
  out->reserve(e.count);
  for (uint64_t i = 0; i < e.count; ++i)
    out->push_back(width == 2 ? *u16(base, e.value_at + 2 * i)
                              : *u32(base, e.value_at + 4 * i));
  return true;
}

const Entry* find_entry(const std::vector<Entry>& entries, uint64_t tag) {
  for (const Entry& e : entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

// The regions of one offsets tag and its byte counts (strips, tiles, a
// JPEG preview's start and length).
bool Walker::note_images(const Base& base, const std::vector<Entry>& entries,
                         uint64_t offsets_tag, uint64_t counts_tag, bool jpeg,
                         bool whole) {
  const Entry* offsets = find_entry(entries, offsets_tag);
  const Entry* counts = find_entry(entries, counts_tag);
  if (offsets == nullptr) return true;
  if (counts == nullptr || counts->count != offsets->count)
    return stop(WalkOutcome::broken, "offsets without as many byte counts");
  std::vector<uint64_t> at, size;
  if (!read_array(base, *offsets, &at) || !read_array(base, *counts, &size))
    return false;
  for (uint64_t i = 0; i < at.size(); ++i) {
    if (size[i] == 0) continue;
    const uint64_t begin = base.at + at[i];
    if (!note_region(begin, size[i])) return false;
    if (jpeg && !in_note_)
      layout_.jpegs.push_back({begin, begin + size[i], whole});
    if (offsets_tag != JPEG_FORMAT && !in_note_) has_image_ = true;
  }
  return true;
}

bool Walker::walk_maker_note(const Entry& note) {
  if (!has_bytes(file_, note.value_at, note.value_size)) return need_more();
  const ByteView bytes = file_.subspan(note.value_at, note.value_size);
  if (starts_with(bytes, "AOC\0"sv) || starts_with(bytes, "PENTAX "sv))
    layout_.pentax_note = true;
  const NoteLayout* layout = nullptr;
  for (const NoteLayout& l : NOTE_LAYOUTS)
    if (starts_with(bytes, l.prefix)) layout = &l;
  // Canon's note is a bare IFD whose offsets count from the file's start.
  const bool canon = layout == nullptr && layout_.make.starts_with("Canon");
  if (layout == nullptr && !canon) return true;
  Base base{0, file_[0] == 'M'};
  uint64_t ifd = note.value_at;
  if (layout != nullptr) {
    ifd = note.value_at + layout->ifd_at;
    if (layout->from_note) base.at = note.value_at;
    if (layout->own_header) {
      base.at = ifd;
      if (!has_bytes(file_, ifd, HEADER) || (!holds_at(file_, ifd, "II*\0"sv) &&
                                             !holds_at(file_, ifd, "MM\0*"sv)))
        return true;
      base.big = file_[ifd] == 'M';
      const auto first = u32(base, ifd + 4);
      ifd = base.at + *first;
    }
  }
  // Every maker keeps the note's IFD inside the note; one that lies
  // elsewhere is a layout guessed wrong.
  const uint64_t note_end = note.value_at + note.value_size;
  const auto count = u16(base, ifd);
  if (ifd < note.value_at || !count || ifd > note_end ||
      note_end - ifd < 2 + *count * ENTRY + 4)
    return true;
  // A note whose guessed layout does not read is left out whole: what its
  // entries point to neither counts nor breaks the file.
  const WalkOutcome before = outcome_;
  const Layout kept = layout_;
  const size_t seen = seen_.size();
  const uint64_t array_entries = array_entries_;
  in_note_ = true;
  note_regions_.clear();
  uint64_t next = 0;
  const bool read = walk_ifd(base, ifd, Role::note, MOST_DEPTH, &next);
  in_note_ = false;
  if (!read) {
    if (outcome_ == WalkOutcome::need_more) return false;
    outcome_ = before;
    layout_ = kept;
    seen_.resize(seen);
    array_entries_ = array_entries;
    return true;
  }
  for (const auto& [begin, end] : note_regions_)
    layout_.end = std::max(layout_.end, end);
  return true;
}

// One IFD: its entries, the regions they point to and the IFDs below it;
// `next` gets its link to the next IFD of its chain.
bool Walker::walk_ifd(const Base& base, uint64_t at, Role role, unsigned depth,
                      uint64_t* next) {
  if (std::find(seen_.begin(), seen_.end(), at) != seen_.end())
    return stop(WalkOutcome::broken, "an IFD reached twice");
  if (seen_.size() >= MOST_IFDS)
    return stop(WalkOutcome::broken, "too many IFDs");
  seen_.push_back(at);
  if (at < HEADER || at > FARTHEST)
    return stop(WalkOutcome::broken, "an IFD out of place");
  const auto count = u16(base, at);
  if (!count) return need_more();
  const bool first = seen_.size() == 1;
  if ((first && (*count == 0 || *count > IFD0_MOST_ENTRIES)) ||
      *count > MOST_ENTRIES)
    return stop(WalkOutcome::broken, "an IFD's entry count");
  const uint64_t size = 2 + *count * ENTRY + 4;
  if (!note_region(at, size)) return false;
  if (!has_bytes(file_, at, size)) return need_more();
  *next = *u32(base, at + 2 + *count * ENTRY);

  std::vector<Entry> entries;
  entries.reserve(*count);
  uint64_t previous = 0;
  for (uint64_t i = 0; i < *count; ++i) {
    Entry e;
    const uint64_t pos = at + 2 + i * ENTRY;
    if (type_size(*u16(base, pos + 2)) == 0) {
      // Readers pass over types they do not know; in IFD0, where every
      // writer keeps to TIFF's types and order, it is not a TIFF.
      if (first || role == Role::note)
        return stop(WalkOutcome::broken, "an entry of unknown type");
      continue;
    }
    if (!read_entry(base, pos, &e)) return false;
    if (first && e.tag < previous)
      return stop(WalkOutcome::broken, "IFD0's tags out of order");
    previous = e.tag;
    entries.push_back(e);
  }

  const Entry* compression = find_entry(entries, COMPRESSION);
  uint64_t method = 1;
  if (compression != nullptr && compression->type == 3)
    method = *u16(base, compression->value_at);
  else if (compression != nullptr && compression->type == 4)
    method = *u32(base, compression->value_at);
  const bool tables = find_entry(entries, JPEG_TABLES) != nullptr;
  const bool jpeg_strips = method == NEW_JPEG || method == DNG_LOSSY_JPEG ||
                           (method == OLD_JPEG && layout_.cr2_header);
  if (!note_images(base, entries, STRIP_OFFSETS, STRIP_BYTE_COUNTS, jpeg_strips,
                   !tables) ||
      !note_images(base, entries, TILE_OFFSETS, TILE_BYTE_COUNTS, jpeg_strips,
                   !tables))
    return false;
  // An old-style JPEG image's interchange format may hold only its tables.
  const bool preview = method != OLD_JPEG || layout_.cr2_header ||
                       find_entry(entries, STRIP_OFFSETS) == nullptr;
  if (!note_images(base, entries, JPEG_FORMAT, JPEG_FORMAT_LENGTH, preview,
                   true))
    return false;

  if (first) {
    if (const Entry* make = find_entry(entries, MAKE);
        make != nullptr && make->type == 2 &&
        has_bytes(file_, make->value_at, make->value_size)) {
      const ByteView text =
          file_.subspan(make->value_at, std::min<uint64_t>(make->count, 32));
      layout_.make.assign(text.begin(), text.end());
    }
    layout_.dng = find_entry(entries, DNG_VERSION) != nullptr;
    layout_.has_subifds = find_entry(entries, SUB_IFDS) != nullptr;
    if (const Entry* jpg = find_entry(entries, RW2_JPG_FROM_RAW);
        jpg != nullptr && layout_.magic == MAGIC_RW2 && jpg->value_size > 4)
      layout_.jpegs.push_back(
          {jpg->value_at, jpg->value_at + jpg->value_size, true});
  }
  if (role == Role::note) return true;
  for (const Entry& e : entries) {
    const bool chain = e.tag == SUB_IFDS;
    const bool single = e.tag == EXIF_IFD || e.tag == GPS_IFD ||
                        e.tag == INTEROP_IFD ||
                        (e.tag == RW2_CAMERA_IFD && layout_.magic == MAGIC_RW2);
    if (e.tag == MAKER_NOTE && role != Role::note) {
      if (!walk_maker_note(e)) return false;
      continue;
    }
    if (!chain && !single) continue;
    if (depth + 1 >= MOST_DEPTH)
      return stop(WalkOutcome::broken, "IFDs nested too deep");
    std::vector<uint64_t> offsets;
    if (!read_array(base, e, &offsets)) return false;
    for (uint64_t offset : offsets)
      if (!walk_chain(base, offset, chain ? Role::chain : Role::single,
                      depth + 1))
        return false;
  }
  return true;
}

// An IFD and, for the chains of IFD0 and of SubIFDs, the IFDs its links
// lead to. (The EXIF, GPS and Interop IFDs have no chain; writers leave
// their link field to chance.)
bool Walker::walk_chain(const Base& base, uint64_t offset, Role role,
                        unsigned depth) {
  for (uint64_t at = offset; at != 0;) {
    uint64_t next = 0;
    if (!walk_ifd(base, base.at + at, role, depth, &next)) return false;
    if (role != Role::chain) return true;
    at = next;
  }
  return true;
}

}  // namespace

Walk Walker::run() {
  Walk walk;
  if (!has_bytes(file_, 0, 16)) {
    walk.outcome = WalkOutcome::need_more;
    return walk;
  }
  const bool big = file_[0] == 'M';
  if (!(holds_at(file_, 0, "II") || holds_at(file_, 0, "MM"))) {
    walk.fault = "no byte order";
    return walk;
  }
  const Base base{0, big};
  layout_.magic = static_cast<uint16_t>(*u16(base, 2));
  if (layout_.magic != MAGIC_TIFF && layout_.magic != MAGIC_ORF &&
      layout_.magic != MAGIC_ORF_RS && layout_.magic != MAGIC_RW2) {
    walk.fault = "no TIFF magic";
    return walk;
  }
  layout_.cr2_header =
      layout_.magic == MAGIC_TIFF && holds_at(file_, 8, "CR") && file_[10] == 2;
  layout_.end = HEADER;
  bool ok = walk_chain(base, *u32(base, 4), Role::chain, 0);
  // CR2 names its raw IFD in its header too; it is the chain's fourth.
  if (ok && layout_.cr2_header) {
    const uint64_t raw = *u32(base, 12);
    if (raw != 0 && std::find(seen_.begin(), seen_.end(), raw) == seen_.end())
      ok = walk_chain(base, raw, Role::chain, 0);
  }
  // The EXIF block of a JPEG photo is a TIFF header and IFDs too, with
  // a thumbnail at most: no strip or tile of an image.
  if (ok && !has_image_) ok = stop(WalkOutcome::broken, "no image data");
  walk.outcome = ok ? WalkOutcome::whole : outcome_;
  walk.fault = fault_;
  walk.layout = std::move(layout_);
  return walk;
}

Walk walk_tiff(ByteView file) { return Walker(file).run(); }

std::string_view raw_format_of(const Layout& l) {
  if (l.magic == MAGIC_ORF || l.magic == MAGIC_ORF_RS) return "orf";
  if (l.magic == MAGIC_RW2) return "rw2";
  if (l.cr2_header) return "cr2";
  if (l.dng) return "dng";
  const std::string_view make = l.make;
  if (make.starts_with("NIKON") && l.has_subifds) return "nef";
  if (make.starts_with("SONY")) return "arw";
  if ((make.starts_with("PENTAX") || make.starts_with("RICOH")) &&
      l.pentax_note)
    return "pef";
  return "tif";
}

}  // namespace salvik::tiff
