// salvik-make-image: builds a disk image from real files embedded in filler,
// and a manifest of where each file lies, for measuring what a carver
// recovers byte for byte.
#include <CLI/CLI.hpp>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "bench/filler.h"
#include "bench/image_layout.h"
#include "bench/image_writer.h"

namespace {

using namespace salvik::bench;

struct Request {
  std::string image;
  std::string manifest;
  std::vector<std::string> files;
  std::string filler = "noise";
  std::string size;
  LayoutOptions layout;
};

int make_image(const Request& request) {
  std::optional<FillerMode> filler = parse_filler_mode(request.filler);
  if (!filler) throw std::invalid_argument("unknown filler " + request.filler);
  LayoutOptions options = request.layout;
  if (!request.size.empty()) {
    std::optional<uint64_t> size = parse_size(request.size);
    if (!size || *size == 0)
      throw std::invalid_argument("bad size " + request.size);
    options.image_size = *size;
  }

  std::vector<InputFile> inputs;
  std::vector<uint64_t> sizes;
  for (const std::string& path : request.files) {
    std::error_code ec;
    uint64_t size = std::filesystem::file_size(path, ec);
    if (ec)
      throw std::runtime_error("Cannot read " + path + ": " + ec.message());
    inputs.push_back({path, size});
    sizes.push_back(size);
  }

  Layout layout = plan_layout(sizes, options);
  std::vector<ManifestRow> rows =
      write_image(request.image, layout, inputs, *filler, options.seed);

  std::string manifest = request.manifest.empty()
                             ? request.image + ".manifest.tsv"
                             : request.manifest;
  std::ofstream out(manifest, std::ios::binary);
  ImageInfo info{std::filesystem::absolute(request.image).string(),
                 layout.image_size, options.seed, *filler};
  write_manifest(out, info, rows);
  out.close();
  if (!out) throw std::runtime_error("Cannot write " + manifest);

  size_t whole = 0;
  for (const ManifestRow& row : rows) whole += row.copy == CopyKind::whole;
  std::cout << "salvik-make-image: " << request.image << ": "
            << layout.image_size << " bytes, " << whole << " whole files and "
            << rows.size() - whole << " partial copies; manifest " << manifest
            << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Request request;
  CLI::App app{
      "Builds a disk image of real files embedded in filler, and its "
      "manifest."};
  app.add_option("--seed", request.layout.seed, "Seed of placement and filler")
      ->capture_default_str();
  app.add_option("--filler", request.filler, "noise, zeros or mixed")
      ->capture_default_str();
  app.add_option("--size", request.size,
                 "Image size, e.g. 256M; the files spread over it");
  app.add_option("--truncated", request.layout.truncated_copies,
                 "Extra copies that keep only a file's first bytes");
  app.add_option("--fragmented", request.layout.fragmented_copies,
                 "Extra copies split into sector runs with filler between");
  app.add_option("--manifest", request.manifest,
                 "Manifest path (default IMAGE.manifest.tsv)");
  app.add_option("image", request.image, "Image to write")->required();
  app.add_option("files", request.files, "Files to place")->required();
  CLI11_PARSE(app, argc, argv);
  try {
    return make_image(request);
  } catch (const std::exception& e) {
    std::cerr << "salvik-make-image: " << e.what() << '\n';
    return 1;
  }
}
