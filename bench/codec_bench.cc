// SPDX-License-Identifier: MIT
// In-process throughput of fltLoad and fltSave on the benchmark pictures,
// each against two yardsticks timed in the same iterations, so that all see
// the same machine state:
//   - memcpy of one fixed buffer of kReferenceBytes (1 MiB, copied once
//     untimed and then timed, from and to the cache), the same for every picture, so
//     that memcpy_GBps is one figure and vs_memcpy (the codec's rate in
//     pixels over memcpy's) compares across pictures;
//   - for loads, where liblz4 was found at build time, LZ4_decompress_safe
//     of the picture's pixels compressed by LZ4_compress_default: lz4_in_GBps
//     is its rate in compressed bytes, and vs_lz4 the load's rate in GEM
//     bytes over it; lz4_out_GBps is its rate in pixels, and vs_lz4_pixels
//     the load's rate in pixels over that (the GEM stream of a picture is
//     several times the size of LZ4's, so the two comparisons differ).
// in_GBps and out_GBps count the file's bytes and the pixels' bytes, as the
// direction has them; pixels are bytes as the host holds them: rows of
// (width + 7) / 8 bytes for one plane, (width + 1) / 2 for four planes.
// bytes_per_second and vs_memcpy count pixels in both directions.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/memory_host.h"
#include "bench/memory_kernel.h"
#include "bench/pictures.h"
#include "img/loader.h"
#include "img/plane_merge.h"
#include "imgfilter/records.h"

#ifdef BENCH_HAVE_LZ4
#include <lz4.h>
#endif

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
  return benchhost::save(fileName(picture), picture.pixels.data(), picture.width, picture.height) == RESULT_OK;
}

// Set when a benchmark fails, so that the run exits non-zero (a skipped
// benchmark alone does not).
bool anyFailed = false;

void fail(benchmark::State &state, const char *message) {
  anyFailed = true;
  state.SkipWithError(message);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

constexpr size_t kReferenceBytes = size_t{1} << 20;

// The memcpy yardstick: one copy of the fixed buffer, timed. An untimed copy
// first brings both buffers back into the cache after the codec's work, so
// that the figure is the same after a large picture as after a small one.
class CopyReference {
 public:
  CopyReference() : from_(kReferenceBytes, 0x5A), to_(kReferenceBytes) {}
  double copySeconds() {
    std::memcpy(to_.data(), from_.data(), kReferenceBytes);
    benchmark::ClobberMemory();
    const auto start = Clock::now();
    std::memcpy(to_.data(), from_.data(), kReferenceBytes);
    benchmark::ClobberMemory();
    return seconds(Clock::now() - start);
  }

 private:
  std::vector<uint8_t> from_;
  std::vector<uint8_t> to_;
};

// The LZ4 yardstick: the picture's pixels compressed once, decompressed per
// iteration. Absent without liblz4.
class Lz4Reference {
 public:
  explicit Lz4Reference(const std::vector<uint8_t> &pixels) : out_(pixels.size()) {
#ifdef BENCH_HAVE_LZ4
    compressed_.resize(static_cast<size_t>(LZ4_compressBound(static_cast<int>(pixels.size()))));
    const int size = LZ4_compress_default(reinterpret_cast<const char *>(pixels.data()),
                                          reinterpret_cast<char *>(compressed_.data()), static_cast<int>(pixels.size()),
                                          static_cast<int>(compressed_.size()));
    compressed_.resize(size > 0 ? static_cast<size_t>(size) : 0);
    ok_ = size > 0;
#endif
  }
  bool available() const { return ok_; }
  size_t compressedBytes() const { return compressed_.size(); }
  // One decompression, timed; a negative time when it fails.
  double decompressSeconds() {
#ifdef BENCH_HAVE_LZ4
    const auto start = Clock::now();
    const int got =
        LZ4_decompress_safe(reinterpret_cast<const char *>(compressed_.data()), reinterpret_cast<char *>(out_.data()),
                            static_cast<int>(compressed_.size()), static_cast<int>(out_.size()));
    benchmark::ClobberMemory();
    const double taken = seconds(Clock::now() - start);
    return got == static_cast<int>(out_.size()) ? taken : -1;
#else
    return -1;
#endif
  }

 private:
  std::vector<uint8_t> compressed_;
  std::vector<uint8_t> out_;
  bool ok_ = false;
};

struct Timing {
  double codec = 0;
  double copy = 0;
  double lz4 = 0;
};

double gigabytesPerSecond(double bytes, int64_t iterations, double totalSeconds) {
  return totalSeconds > 0 ? bytes * static_cast<double>(iterations) / totalSeconds / 1e9 : 0;
}

enum class Direction { Load, Save };

void report(benchmark::State &state, const benchpics::Picture &picture, const Timing &timing, const std::string &file,
            Direction direction) {
  const auto bytes = static_cast<double>(picture.imageBytes());
  const auto fileBytes = static_cast<double>(memkernel::fileBytes(file).size());
  const int64_t n = state.iterations();
  state.SetBytesProcessed(n * picture.imageBytes());
  const double pixels = gigabytesPerSecond(bytes, n, timing.codec);
  const double encoded = gigabytesPerSecond(fileBytes, n, timing.codec);
  const double copy = gigabytesPerSecond(static_cast<double>(kReferenceBytes), n, timing.copy);
  state.counters["in_GBps"] = direction == Direction::Load ? encoded : pixels;
  state.counters["out_GBps"] = direction == Direction::Load ? pixels : encoded;
  state.counters["memcpy_GBps"] = copy;
  state.counters["vs_memcpy"] = copy > 0 ? pixels / copy : 0;
  state.counters["file_KiB"] = fileBytes / 1024.0;
}

void loadBenchmark(benchmark::State &state, const std::string &name) {
  const benchpics::Picture &picture = benchpics::picture(name);
  if (!makeFile(picture)) {
    fail(state, "fltSave failed while making the file");
    return;
  }
  const size_t bytes = static_cast<size_t>(picture.imageBytes());
  std::vector<uint8_t> image(bytes + 1);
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

  CopyReference reference;
  Lz4Reference lz4(picture.pixels);
  Timing timing;
  for (auto _ : state) {
    const auto start = Clock::now();
    const int32_t result = benchhost::load(file, image.data(), picture.rowBytes(), picture.height, kReadBufferSize);
    const double loaded = seconds(Clock::now() - start);
    if (result != RESULT_OK) {
      fail(state, "fltLoad failed");
      return;
    }
    if (lz4.available()) {
      const double decompressed = lz4.decompressSeconds();
      if (decompressed < 0) {
        fail(state, "LZ4_decompress_safe failed");
        return;
      }
      timing.lz4 += decompressed;
    }
    timing.copy += reference.copySeconds();
    state.SetIterationTime(loaded);
    timing.codec += loaded;
  }
  report(state, picture, timing, file, Direction::Load);
  if (lz4.available()) {
    const double lz4In = gigabytesPerSecond(static_cast<double>(lz4.compressedBytes()), state.iterations(), timing.lz4);
    state.counters["lz4_in_GBps"] = lz4In;
    state.counters["lz4_out_GBps"] = gigabytesPerSecond(static_cast<double>(bytes), state.iterations(), timing.lz4);
    state.counters["vs_lz4"] = lz4In > 0 ? state.counters["in_GBps"] / lz4In : 0;
    const double lz4Out = state.counters["lz4_out_GBps"];
    state.counters["vs_lz4_pixels"] = lz4Out > 0 ? state.counters["out_GBps"] / lz4Out : 0;
  }
  // What a load keeps: the input buffer and two rows, whatever the height.
  state.counters["module_KiB"] = static_cast<double>(moduleBytes) / 1024.0;
}

void saveBenchmark(benchmark::State &state, const std::string &name) {
  const benchpics::Picture &picture = benchpics::picture(name);
  const std::string file = "saved-" + fileName(picture);

  CopyReference reference;
  Timing timing;
  for (auto _ : state) {
    const auto start = Clock::now();
    const int32_t result = benchhost::save(file, picture.pixels.data(), picture.width, picture.height);
    const double saved = seconds(Clock::now() - start);
    if (result != RESULT_OK) {
      fail(state, "fltSave failed");
      return;
    }
    timing.copy += reference.copySeconds();
    state.SetIterationTime(saved);
    timing.codec += saved;
  }
  report(state, picture, timing, file, Direction::Save);
}

// The four-plane merge alone, over the rows of a 4000-pixel-wide picture
// of random plane bytes, small enough to stay in the cache: what each path
// costs without the decoding and the host around it.
void mergeBenchmark(benchmark::State &state, img::MergePath path) {
  if (!img::canMergeBy(path)) {
    state.SkipWithError("this processor cannot take the path");
    return;
  }
  constexpr int32_t kWidth = 4000;
  constexpr int32_t kRows = 16;
  constexpr size_t kPlaneRowsBytes = size_t{4} * ((kWidth + 7) / 8);
  constexpr size_t kRowBytes = (kWidth + 1) / 2;
  std::vector<uint8_t> planes(kPlaneRowsBytes * kRows);
  uint32_t seed = 12345;
  for (uint8_t &b : planes) {
    seed = seed * 1664525 + 1013904223;
    b = static_cast<uint8_t>(seed >> 24);
  }
  std::vector<uint8_t> row(kRowBytes);
  for (auto _ : state) {
    for (int32_t r = 0; r < kRows; ++r) {
      img::mergePlanes(planes.data() + kPlaneRowsBytes * static_cast<size_t>(r), kWidth, row.data(), path);
      benchmark::DoNotOptimize(row.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kRows} * int64_t{kRowBytes});
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RegisterBenchmark("merge/table", mergeBenchmark, img::MergePath::Table);
  benchmark::RegisterBenchmark("merge/vector", mergeBenchmark, img::MergePath::Vector);
  benchmark::RegisterBenchmark("merge/avx2", mergeBenchmark, img::MergePath::Avx2);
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
