#include "bench/image_writer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "bench/sha256.h"

namespace salvik::bench {

namespace {

constexpr size_t IO_BLOCK = 1 << 20;

struct CloseFile {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

std::runtime_error io_error(const std::string& what, const std::string& path) {
  return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// Streams filler and input bytes into the image, in image order.
class ImageSink {
 public:
  ImageSink(const std::string& path, FillerMode filler, uint64_t seed)
      : path_(path), filler_(filler), seed_(seed), block_(IO_BLOCK) {
    file_.reset(std::fopen(path.c_str(), "wb"));
    if (!file_) throw io_error("Cannot create", path);
  }

  void write_filler_to(uint64_t end) {
    while (position_ < end) {
      size_t n =
          static_cast<size_t>(std::min<uint64_t>(IO_BLOCK, end - position_));
      std::span<uint8_t> part(block_.data(), n);
      fill(filler_, seed_, position_, part);
      write(part);
    }
  }

  // Copies `extent` from the input, feeding the digest on the way. A
  // placement's runs hold its source in order, so each input is read
  // straight through from its first byte.
  void write_extent(std::FILE* input, const std::string& input_path,
                    const Extent& extent, Sha256& digest) {
    uint64_t left = extent.length;
    while (left > 0) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(IO_BLOCK, left));
      size_t got = std::fread(block_.data(), 1, want, input);
      if (got != want) {
        if (std::ferror(input)) throw io_error("Cannot read", input_path);
        throw std::runtime_error(
            "Cannot read " + input_path +
            ": it became shorter while the image was made");
      }
      std::span<const uint8_t> part(block_.data(), got);
      digest.update(part);
      write(part);
      left -= got;
    }
  }

  void close() {
    if (std::fclose(file_.release()) != 0)
      throw io_error("Cannot write", path_);
  }

 private:
  void write(std::span<const uint8_t> bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) !=
        bytes.size()) {
      throw io_error("Cannot write", path_);
    }
    position_ += bytes.size();
  }

  std::string path_;
  FillerMode filler_;
  uint64_t seed_;
  std::vector<uint8_t> block_;
  File file_;
  uint64_t position_ = 0;
};

void check_size(const InputFile& input) {
  std::error_code ec;
  uint64_t now = std::filesystem::file_size(input.path, ec);
  if (ec) {
    throw std::runtime_error("Cannot read " + input.path + ": " + ec.message());
  }
  if (now != input.size) {
    throw std::runtime_error(
        "Cannot read " + input.path + ": its size changed from " +
        std::to_string(input.size) + " to " + std::to_string(now) + " bytes");
  }
}

}  // namespace

std::string kind_of(std::string_view name) {
  size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
    return "-";
  std::string kind(name.substr(dot + 1));
  for (char& c : kind)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return kind;
}

std::string_view copy_kind_name(CopyKind copy) {
  switch (copy) {
    case CopyKind::whole:
      return "whole";
    case CopyKind::truncated:
      return "truncated";
    case CopyKind::fragmented:
      return "fragmented";
  }
  return "";
}

std::optional<uint64_t> parse_size(std::string_view text) {
  uint64_t value = 0;
  auto [rest, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || rest == text.data()) return std::nullopt;
  std::string_view suffix(
      rest, static_cast<size_t>(text.data() + text.size() - rest));
  if (suffix.empty()) return value;
  static constexpr std::string_view UNITS = "KMGT";
  size_t power = UNITS.find(
      static_cast<char>(std::toupper(static_cast<unsigned char>(suffix[0]))));
  if (power == std::string_view::npos) return std::nullopt;
  suffix.remove_prefix(1);
  if (!suffix.empty() && suffix != "B" && suffix != "iB") return std::nullopt;
  for (size_t i = 0; i <= power; ++i) {
    if (value > UINT64_MAX / 1024) return std::nullopt;
    value *= 1024;
  }
  return value;
}

std::vector<ManifestRow> write_image(const std::string& image_path,
                                     const Layout& layout,
                                     const std::vector<InputFile>& inputs,
                                     FillerMode filler, uint64_t seed) {
  for (const InputFile& input : inputs) check_size(input);
  ImageSink sink(image_path, filler, seed);
  std::vector<ManifestRow> rows;
  for (const Placement& p : layout.placements) {
    const InputFile& input = inputs.at(p.input);
    File in(std::fopen(input.path.c_str(), "rb"));
    if (!in) throw io_error("Cannot open", input.path);
    Sha256 digest;
    for (const Extent& e : p.extents) {
      sink.write_filler_to(e.offset);
      sink.write_extent(in.get(), input.path, e, digest);
    }
    std::string name = std::filesystem::path(input.path).filename().string();
    std::string kind = kind_of(name);
    rows.push_back({p.offset(), p.length(), digest.hex_digest(),
                    std::move(name), std::move(kind), p.copy, p.extents});
  }
  sink.write_filler_to(layout.image_size);
  sink.close();
  return rows;
}

void write_manifest(std::ostream& out, const ImageInfo& info,
                    const std::vector<ManifestRow>& rows) {
  for (const ManifestRow& row : rows) {
    if (row.name.find_first_of("\t\r\n") != std::string::npos) {
      throw std::invalid_argument(
          "Cannot list " + row.name +
          " in the manifest: its name holds a tab or a line break");
    }
  }
  // The path goes last: it runs to the end of the line, blanks and all.
  out << "# salvik-make-image size=" << info.image_size << " seed=" << info.seed
      << " filler=" << filler_mode_name(info.filler)
      << " image=" << info.image_path << '\n';
  out << "offset\tlength\tsha256\tname\tkind\tcopy\textents\n";
  for (const ManifestRow& row : rows) {
    out << row.offset << '\t' << row.length << '\t' << row.sha256 << '\t'
        << row.name << '\t' << row.kind << '\t' << copy_kind_name(row.copy)
        << '\t';
    for (size_t i = 0; i < row.extents.size(); ++i) {
      out << (i ? "," : "") << row.extents[i].offset << '+'
          << row.extents[i].length;
    }
    out << '\n';
  }
}

}  // namespace salvik::bench
