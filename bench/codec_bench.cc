// In-process throughput of fltLoad and fltSave on the benchmark pictures,
// each against a plain memcpy of the same number of bytes measured in the
// same run: every iteration times one load (or save) and then one memcpy of
// the image, so both see the same machine state, and the counter vs_memcpy is
// the codec's speed as a fraction of memcpy's.
//
// Bytes are bytes of uncompressed pixels as the host holds them: rows of
// (width + 7) / 8 bytes for one plane, (width + 1) / 2 for four planes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/memory_host.h"
#include "bench/memory_kernel.h"
#include "bench/pictures.h"
#include "filter/records.h"

namespace {

using Clock = std::chrono::steady_clock;

// What a host would pass; the same as the saver's output block.
constexpr int32_t kReadBufferSize = 32768;

std::string fileName(const benchpics::Picture &picture) { return picture.name + ".img"; }

// Makes the file of a picture: one plane through fltSave, four planes with
// the benchmarks' own encoder. False when fltSave fails.
bool makeFile(const benchpics::Picture &picture) {
  if (picture.planes == 4) {
    memkernel::putFile(fileName(picture), benchpics::encodeFourPlanes(picture));
    return true;
  }
  return benchhost::save(fileName(picture), picture.pixels.data(), picture.width, picture.height) ==
         RESULT_OK;
}

// Set when a benchmark fails, so that the run exits non-zero (a skipped
// benchmark alone does not).
bool anyFailed = false;

void fail(benchmark::State &state, const char *message) {
  anyFailed = true;
  state.SkipWithError(message);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Timing {
  double codec = 0;
  double copy = 0;
};

void report(benchmark::State &state, const benchpics::Picture &picture, const Timing &timing,
            const std::string &file) {
  const int64_t bytes = picture.imageBytes();
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["vs_memcpy"] = timing.codec > 0 ? timing.copy / timing.codec : 0;
  state.counters["memcpy_GBps"] =
      timing.copy > 0 ? static_cast<double>(bytes) * static_cast<double>(state.iterations()) / timing.copy / 1e9 : 0;
  state.counters["file_KiB"] = static_cast<double>(memkernel::fileBytes(file).size()) / 1024.0;
}

void loadBenchmark(benchmark::State &state, const std::string &name) {
  const benchpics::Picture &picture = benchpics::picture(name);
  if (!makeFile(picture)) {
    fail(state, "fltSave failed while making the file");
    return;
  }
  const size_t bytes = static_cast<size_t>(picture.imageBytes());
  std::vector<uint8_t> image(bytes + 1);
  std::vector<uint8_t> copy(bytes + 1);
  const std::string file = fileName(picture);

  // One checked load first: the timed loads must deliver the picture.
  memkernel::resetPeak();
  const int64_t liveBefore = memkernel::liveBytes();
  if (benchhost::load(file, image.data(), picture.rowBytes(), picture.height, kReadBufferSize) != RESULT_OK ||
      std::memcmp(image.data(), picture.pixels.data(), bytes) != 0) {
    fail(state, "fltLoad did not deliver the picture");
    return;
  }
  const int64_t moduleBytes = memkernel::peakBytes() - liveBefore;

  Timing timing;
  for (auto _ : state) {
    const auto start = Clock::now();
    const int32_t result =
        benchhost::load(file, image.data(), picture.rowBytes(), picture.height, kReadBufferSize);
    const auto loaded = Clock::now();
    std::memcpy(copy.data(), picture.pixels.data(), bytes);
    benchmark::ClobberMemory();
    const auto copied = Clock::now();
    if (result != RESULT_OK) {
      fail(state, "fltLoad failed");
      return;
    }
    state.SetIterationTime(seconds(loaded - start));
    timing.codec += seconds(loaded - start);
    timing.copy += seconds(copied - loaded);
  }
  report(state, picture, timing, file);
  // What a load keeps: the input buffer and two rows, whatever the height.
  state.counters["module_KiB"] = static_cast<double>(moduleBytes) / 1024.0;
}

void saveBenchmark(benchmark::State &state, const std::string &name) {
  const benchpics::Picture &picture = benchpics::picture(name);
  const size_t bytes = static_cast<size_t>(picture.imageBytes());
  std::vector<uint8_t> copy(bytes + 1);
  const std::string file = "saved-" + fileName(picture);

  Timing timing;
  for (auto _ : state) {
    const auto start = Clock::now();
    const int32_t result = benchhost::save(file, picture.pixels.data(), picture.width, picture.height);
    const auto saved = Clock::now();
    std::memcpy(copy.data(), picture.pixels.data(), bytes);
    benchmark::ClobberMemory();
    const auto copied = Clock::now();
    if (result != RESULT_OK) {
      fail(state, "fltSave failed");
      return;
    }
    state.SetIterationTime(seconds(saved - start));
    timing.codec += seconds(saved - start);
    timing.copy += seconds(copied - saved);
  }
  report(state, picture, timing, file);
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (const std::string &name : benchpics::suiteNames()) {
    benchmark::RegisterBenchmark(("load/" + name).c_str(), loadBenchmark, name)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  for (const std::string &name : benchpics::suiteNames()) {
    // The module writes one plane only.
    if (name.rfind("colour-", 0) == 0) continue;
    benchmark::RegisterBenchmark(("save/" + name).c_str(), saveBenchmark, name)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return anyFailed ? 1 : 0;
}
