// Reads a run's report.xml back with libxml2's parser and holds it to the
// run: one record per log line of a carved file, with that line's name,
// offset and verdict, the file's size and the digests of its bytes.
#pragma once

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/digests.h"
#include "test_util.h"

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
