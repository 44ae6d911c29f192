// The run's report beside the files it recovered, in Digital Forensics XML
// (DFXML): one fileobject per carved file with its name, size, the runs of
// source bytes it came from, its SHA-256 and MD5 digests and its verdict,
// and the source, the program and the run's times. It is written as the
// files come out and is a whole XML document after every one, so a run
// that stops, or is stopped, leaves a report of what it wrote.
//
// Every write answers a Status (status.h) with the system's reason.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/digests.h"
#include "engine/run_events.h"
#include "engine/status.h"
#include "finders/common/carve_status.h"

namespace salvik {

struct ReportedFile {
  std::string filename;  // relative to the output folder, '/' between parts
  uint64_t size = 0;
  CarveStatus status = CarveStatus::uncertain;
  std::vector<ByteRun> runs;  // in the file's order
  Digests digests;
};

struct ReportedSource {
  std::string name;
  std::optional<uint64_t> size;
};

/// The XML of one file's record, a DFXML fileobject element.
std::string fileobject_xml(const ReportedFile& file);

/// The time `seconds` after the epoch as ISO 8601 in UTC.
std::string utc_time_text(int64_t seconds);

class ForensicReport {
 public:
  /// The report's usual name in the output folder.
  static constexpr std::string_view NAME = "report.xml";

  /// Creates the report in `folder`: "report.xml", or "report-2.xml" and
  /// on where an earlier run's report has the name; failed when it cannot
  /// be written.
  static Result<std::unique_ptr<ForensicReport>> create(
      const std::filesystem::path& folder, const ReportedSource& source,
      std::string_view program_version);

  /// The report's file name in the output folder.
  const std::string& name() const { return name_; }

  /// Adds a file's record; failed when the report can no longer be
  /// written.
  Status add(const ReportedFile& file);
  /// Closes the run's record with its end time and how it ended.
  Status finish(std::string_view outcome);

 private:
  ForensicReport(std::string name, std::fstream file);
  // Writes `text` where the closing tag stood and the closing tag behind
  // it, and flushes.
  Status append(const std::string& text);

  std::string name_;
  std::fstream file_;
  std::streamoff tail_ = 0;  // where the closing tag starts
};

}  // namespace salvik
