// What putting fragmented files back together costs: carves one image
// twice into scratch folders, without the pass after the main one and with
// it, and prints each run's wall time and verdict counts.
//
//     salvik-reassembly-cost IMAGE SCRATCH_DIR [RUNS]
//
// Each side runs RUNS times (3 by default), alternating; the median is
// printed. The image should be in the page cache, as for the other
// benchmarks.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/carving_engine.h"
#include "finders/kinds.h"

namespace {

struct Run {
  double seconds = 0;
  uint64_t valid = 0;
  uint64_t corrupted = 0;
};

Run carve(const std::string& image, const std::string& out, bool reassemble) {
  std::filesystem::remove_all(out);
  salvik::EngineOptions options;
  options.source = image;
  options.out_dir = out;
  for (const salvik::Kind& kind : salvik::KINDS) options.kinds.push_back(&kind);
  options.reassemble = reassemble;
  const auto started = std::chrono::steady_clock::now();
  const salvik::RunResult result =
      salvik::CarvingEngine(std::move(options)).run();
  Run r;
  r.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
          .count();
  r.valid = result.filed.of(salvik::CarveStatus::valid);
  r.corrupted = result.filed.of(salvik::CarveStatus::corrupted);
  std::filesystem::remove_all(out);
  return r;
}

Run median(std::vector<Run> runs) {
  std::sort(runs.begin(), runs.end(),
            [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  return runs[runs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: salvik-reassembly-cost IMAGE SCRATCH_DIR [RUNS]\n");
    return 2;
  }
  const std::string image = argv[1];
  const std::string out = std::string(argv[2]) + "/reassembly-cost-out";
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  std::vector<Run> plain, with;
  for (int i = 0; i < runs; ++i) {
    plain.push_back(carve(image, out, false));
    with.push_back(carve(image, out, true));
  }
  const Run p = median(plain), w = median(with);
  std::printf("%-22s %8s %7s %9s\n", "", "seconds", "valid", "corrupted");
  std::printf("%-22s %8.3f %7llu %9llu\n", "main pass only", p.seconds,
              static_cast<unsigned long long>(p.valid),
              static_cast<unsigned long long>(p.corrupted));
  std::printf("%-22s %8.3f %7llu %9llu\n", "with reassembly", w.seconds,
              static_cast<unsigned long long>(w.valid),
              static_cast<unsigned long long>(w.corrupted));
  std::printf("reassembly: +%.3f s (%.1f%% of the main pass)\n",
              w.seconds - p.seconds,
              p.seconds > 0 ? 100 * (w.seconds - p.seconds) / p.seconds : 0.0);
  return 0;
}
