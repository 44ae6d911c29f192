// Helpers shared by the engine tests: sample files of each kind built in
// code, the match lists of the header scanner, and the checks of the
// forensic report.
#pragma once

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/digests.h"
#include "engine/header_scanner.h"
#include "finders/common/byte_search.h"
#include "tests/test_util.h"

// Small files of the footer and blind-window kinds, built byte by byte with
// the structure their formats give them.

namespace salvik::test {

/// Writes the entropy-coded data of a scan: bits high first, an FF byte
/// followed by a stuffed 00.
class ScanBits {
 public:
  explicit ScanBits(Bytes& out) : out_(out) {}
  void put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      byte_ = static_cast<uint8_t>(byte_ << 1 | ((value >> i) & 1));
      if (++used_ == 8) flush_byte();
    }
  }
  /// Bits already in the byte being filled.
  int used() const { return used_; }
  /// Pads the last byte with 1 bits, as encoders do before a marker.
  void align() {
    while (used_ != 0) put(1, 1);
  }

 private:
  void flush_byte() {
    out_.push_back(byte_);
    if (byte_ == 0xFF) out_.push_back(0x00);
    byte_ = 0;
    used_ = 0;
  }
  Bytes& out_;
  uint8_t byte_ = 0;
  int used_ = 0;
};

/// Encodes `blocks` 8x8 blocks of made-up coefficients, in one row, with a
/// restart marker halfway when `restart_at`. The codes are those of
/// jpeg_file's tables: DC categories 0, 4, 8 as 00, 01, 10; AC end-of-block,
/// (run 0, size 1) and (run 0, size 4) as 00, 01, 10.
inline Bytes jpeg_scan_data(size_t blocks, size_t restart_at) {
  Bytes data;
  ScanBits bits(data);
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % range;
  };
  int dc = 0;
  for (size_t b = 0; b < blocks; ++b) {
    if (restart_at != 0 && b == restart_at) {
      bits.align();
      append(data, Bytes{0xFF, 0xD0});
      dc = 0;  // a restart resets the prediction
    }
    // DC: a difference of category 8 (128..255 either way) that steers the
    // value back toward 0, or a small one; the value stays near 0.
    if (next(3) == 0) {
      bits.put(0b00, 2);
    } else if (next(2) == 0) {
      bits.put(0b01, 2);
      const uint32_t v = next(16);  // top bit 1: +8..15, 0: -15..-8
      bits.put(v, 4);
      dc += (v & 8) ? int(v) : int(v) - 15;
    } else {
      const bool up = dc < 0;
      uint32_t v = up ? 128 + next(128) : next(128);
      // +255 where its bits fill a byte: an FF in the data, stuffed.
      if (up && bits.used() == 6) v = 255;
      bits.put(0b10, 2);
      bits.put(v, 8);
      dc += up ? int(v) : int(v) - 255;
    }
    // AC: a few coefficients, then end-of-block.
    for (uint32_t k = 1 + next(4); k < 63; k += 1 + next(20)) {
      if (next(2) == 0) {
        bits.put(0b01, 2);
        bits.put(next(2), 1);
      } else {
        bits.put(0b10, 2);
        bits.put(next(16), 4);
      }
      if (next(3) == 0) break;
    }
    bits.put(0b00, 2);
  }
  bits.align();
  return data;
}

/// A baseline JPEG that libjpeg decodes without a warning: APP0, DQT, SOF0
/// (one grey component, 8 rows, one row of blocks), DHT, DRI, SOS, about
/// `entropy_bytes` of entropy-coded data holding stuffed FF 00 bytes and a
/// restart marker halfway, EOI. With `thumbnail`, an APP1 Exif segment
/// embeds a whole JPEG whose FF D9 lies inside the segment.
inline Bytes jpeg_file(size_t entropy_bytes = 300, bool thumbnail = false) {
  Bytes j = {0xFF, 0xD8};
  auto segment = [&](uint8_t marker, const Bytes& payload) {
    const size_t len = payload.size() + 2;
    append(j, Bytes{0xFF, marker, uint8_t(len >> 8), uint8_t(len & 0xFF)});
    append(j, payload);
  };
  segment(0xE0, bytes_of(std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14)));
  if (thumbnail) {
    Bytes exif = bytes_of(std::string("Exif\0\0II*\0", 10));
    append(exif, jpeg_file(40, false));
    append(exif, Bytes(8, 0));
    segment(0xE1, exif);
  }
  // As many blocks as fill about entropy_bytes, in an even count so that
  // the restart marker falls halfway.
  size_t blocks = 2;
  while (blocks < 8000 && jpeg_scan_data(blocks, 0).size() < entropy_bytes)
    blocks += 2;
  const uint16_t width = static_cast<uint16_t>(8 * blocks);
  Bytes dqt = {0x00};  // 8-bit table 0
  append(dqt, Bytes(64, 0x10));
  segment(0xDB, dqt);
  segment(0xC0, Bytes{8, 0, 8, uint8_t(width >> 8), uint8_t(width & 0xFF), 1, 1,
                      0x11, 0});
  // Table class and id, the count of codes of each length 1..16, symbols.
  Bytes dht = {0x00, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 8};
  append(dht, Bytes{0x10, 0, 3, 0, 0, 0, 0, 0,    0,    0,
                    0,    0, 0, 0, 0, 0, 0, 0x00, 0x01, 0x04});
  segment(0xC4, dht);
  segment(0xDD, Bytes{uint8_t(blocks / 2 >> 8), uint8_t(blocks / 2 & 0xFF)});
  segment(0xDA, Bytes{1, 1, 0x00, 0, 0x3F, 0});
  append(j, jpeg_scan_data(blocks, blocks / 2));
  append(j, Bytes{0xFF, 0xD9});
  return j;
}

inline Bytes png_file() {
  Bytes p = bytes_of("\x89PNG\r\n\x1A\n");
  append(p,
         bytes_of(std::string("\0\0\0\x0DIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0"
                              "\x90\x77\x53\xDE",
                              25)));
  append(p, bytes_of(std::string("\0\0\0\x0CIDAT\x08\xD7\x63\xF8\xCF\xC0\0\0"
                                 "\x03\x01\x01\0\x18\xDD\x8D\xB0",
                                 24)));
  append(p, bytes_of(std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12)));
  return p;
}

/// The xref entry of an object at `offset`: "nnnnnnnnnn 00000 n" and its
/// two-byte line break.
inline std::string pdf_entry(uint64_t offset) {
  std::string digits = std::to_string(offset);
  return std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
}

/// A whole PDF: objects 1, 2, ... holding `objects`, the xref table that
/// lists them, a trailer and "startxref" giving that table's offset.
inline Bytes pdf_file(const std::vector<std::string>& objects = {
                          "<< /Type /Catalog >>"}) {
  Bytes p = bytes_of("%PDF-1.4\n");
  std::string table = "xref\n0 " + std::to_string(objects.size() + 1) +
                      "\n0000000000 65535 f \n";
  for (size_t i = 0; i < objects.size(); ++i) {
    table += pdf_entry(p.size());
    append(p, std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n");
  }
  const size_t xref = p.size();
  append(p, table + "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
                " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
                "\n%%EOF\n");
  return p;
}

/// Appends an incremental update to `pdf`: object `num` holding `object`,
/// an xref section listing it whose trailer's /Prev is `prev`, the offset
/// of the section before, then "%%EOF" and `eol`.
inline void append_pdf_update(Bytes& pdf, size_t num, std::string_view object,
                              uint64_t prev, std::string_view eol = "\n") {
  const size_t at = pdf.size();
  append(pdf,
         std::to_string(num) + " 0 obj\n" + std::string(object) + "\nendobj\n");
  const size_t xref = pdf.size();
  append(pdf, "xref\n" + std::to_string(num) + " 1\n" + pdf_entry(at) +
                  "trailer\n<< /Size " + std::to_string(num + 1) +
                  " /Root 1 0 R /Prev " + std::to_string(prev) +
                  " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF" +
                  std::string(eol));
}

struct ZipMember {
  std::string name;
  std::string data;
};

inline void put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

/// A ZIP archive of stored members, with an archive comment.
inline Bytes zip_file(const std::vector<ZipMember>& members,
                      std::string_view comment = "") {
  Bytes z, central;
  for (const ZipMember& m : members) {
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(m.data.data()),
              static_cast<uInt>(m.data.size())));
    const uint32_t local_offset = static_cast<uint32_t>(z.size());
    put32(z, 0x04034B50);
    put16(z, 10);
    put16(z, 0);
    put16(z, 0);
    put16(z, 0);
    put16(z, 0x21);
    put32(z, crc);
    put32(z, uint32_t(m.data.size()));
    put32(z, uint32_t(m.data.size()));
    put16(z, uint16_t(m.name.size()));
    put16(z, 0);
    append(z, m.name);
    append(z, m.data);
    put32(central, 0x02014B50);
    put16(central, 20);
    put16(central, 10);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, uint32_t(m.data.size()));
    put32(central, uint32_t(m.data.size()));
    put16(central, uint16_t(m.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, local_offset);
    append(central, m.name);
  }
  const uint32_t central_offset = static_cast<uint32_t>(z.size());
  append(z, central);
  put32(z, 0x06054B50);
  put16(z, 0);
  put16(z, 0);
  put16(z, uint16_t(members.size()));
  put16(z, uint16_t(members.size()));
  put32(z, uint32_t(central.size()));
  put32(z, central_offset);
  put16(z, uint16_t(comment.size()));
  append(z, comment);
  return z;
}

inline Bytes html_file(std::string_view open = "<html>",
                       std::string_view close = "</html>",
                       std::string_view line_break = "\n") {
  Bytes h = bytes_of(open);
  append(
      h,
      "<head><title>Salvik</title></head><body><p>Recovered page.</p></body>");
  append(h, close);
  append(h, line_break);
  return h;
}

}  // namespace salvik::test

// The header matches of a buffer as lists of positions: found by a plain
// search of one header, or taken from the one-pass scan's queue, so that
// the two can be compared.

namespace salvik::test {

/// Every position before `limit` where `header` starts in `buf`.
inline std::vector<uint64_t> plain_matches(ByteView buf,
                                           std::string_view header,
                                           uint64_t limit = UINT64_MAX) {
  std::vector<uint64_t> out;
  for (uint64_t p = find_bytes(buf, 0, header); p < buf.size() && p < limit;
       p = find_bytes(buf, p + 1, header))
    out.push_back(p);
  return out;
}

/// Every position queued in `q`, in order.
inline std::vector<uint64_t> drain(MatchQueue& q) {
  std::vector<uint64_t> out;
  for (uint64_t p = q.next_at_or_after(0, UINT64_MAX); p != UINT64_MAX;
       p = q.next_at_or_after(p + 1, UINT64_MAX))
    out.push_back(p);
  return out;
}

}  // namespace salvik::test

// Reads a run's report.xml back with libxml2's parser and holds it to the
// run: one record per log line of a carved file, with that line's name,
// offset and verdict, the file's size and the digests of its bytes.

namespace salvik::test {

struct SeenRun {
  uint64_t offset = 0, img_offset = 0, len = 0;
};

struct SeenFile {
  std::string filename, verdict, sha256, md5;
  uint64_t filesize = 0;
  std::vector<SeenRun> runs;
};

struct SeenReport {
  bool well_formed = false;
  std::string image_filename, outcome;
  std::vector<SeenFile> files;
};

inline std::string text_of(xmlNode* node) {
  xmlChar* text = xmlNodeGetContent(node);
  std::string out = text ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return out;
}

inline std::string attribute_of(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string out = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return out;
}

inline bool named(xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE &&
         xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

inline SeenReport read_report(const std::filesystem::path& path) {
  SeenReport report;
  xmlDoc* doc = xmlReadFile(path.string().c_str(), nullptr, XML_PARSE_NONET);
  if (!doc) return report;
  report.well_formed = true;
  for (xmlNode* n = xmlDocGetRootElement(doc)->children; n; n = n->next) {
    if (named(n, "source")) {
      for (xmlNode* c = n->children; c; c = c->next)
        if (named(c, "image_filename")) report.image_filename = text_of(c);
    } else if (named(n, "run")) {
      for (xmlNode* c = n->children; c; c = c->next)
        if (named(c, "outcome")) report.outcome = text_of(c);
    } else if (named(n, "fileobject")) {
      SeenFile f;
      for (xmlNode* c = n->children; c; c = c->next) {
        if (named(c, "filename")) f.filename = text_of(c);
        if (named(c, "filesize")) f.filesize = std::stoull(text_of(c));
        if (named(c, "verdict")) f.verdict = text_of(c);
        if (named(c, "hashdigest")) {
          (attribute_of(c, "type") == "sha256" ? f.sha256 : f.md5) = text_of(c);
        }
        if (named(c, "byte_runs"))
          for (xmlNode* r = c->children; r; r = r->next)
            if (named(r, "byte_run"))
              f.runs.push_back({std::stoull(attribute_of(r, "offset")),
                                std::stoull(attribute_of(r, "img_offset")),
                                std::stoull(attribute_of(r, "len"))});
      }
      report.files.push_back(f);
    }
  }
  xmlFreeDoc(doc);
  return report;
}

/// Holds the report to the run's log lines and to the files in `out`.
inline void expect_report_matches(const SeenReport& report,
                                  const std::vector<std::string>& logs,
                                  const std::filesystem::path& out) {
  ASSERT_TRUE(report.well_formed);
  size_t next = 0;
  for (const std::string& line : logs) {
    const size_t name_end = line.find("  (");
    const size_t offset_at = line.rfind("offset ");
    if (line.empty() || line[0] != '[' || name_end == std::string::npos ||
        offset_at == std::string::npos)
      continue;
    SCOPED_TRACE(line);
    ASSERT_LT(next, report.files.size());
    const SeenFile& f = report.files[next++];
    const std::string name =
        line.substr(line.find("] ") + 2, name_end - line.find("] ") - 2);
    EXPECT_EQ(f.filename, name);
    EXPECT_EQ(f.verdict, name.substr(0, name.find('/')));
    const Bytes bytes = read_file(out / name);
    EXPECT_EQ(f.filesize, bytes.size());
    ASSERT_FALSE(f.runs.empty());
    EXPECT_EQ(f.runs[0].img_offset, std::stoull(line.substr(offset_at + 7)));
    uint64_t total = 0;
    for (const SeenRun& r : f.runs) {
      EXPECT_EQ(r.offset, total);
      total += r.len;
    }
    EXPECT_EQ(total, bytes.size());
    const Digests digests = digests_of(ByteView(bytes.data(), bytes.size()));
    EXPECT_EQ(f.sha256, digests.sha256);
    EXPECT_EQ(f.md5, digests.md5);
  }
  EXPECT_EQ(next, report.files.size());
}

}  // namespace salvik::test
