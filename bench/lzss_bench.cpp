// Speed of the LZSS packer on the data it packs in practice: the 2120-byte saved record of a
// found file, the 317-byte deep-scan record, and plain text, zeros and noise for contrast.
//
//   bench_lzss [Google Benchmark flags]
//
// Each case packs 512 different inputs per iteration with one reused coder, the way the result
// file writer does; bytes_per_second counts input bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_finds.h"
#include "bench/bench_support.h"
#include "common/codec/lzss.h"
#include "engine/core/FoundFileItem.h"
#include "engine/deepscan/RawFoundItem.h"

namespace {

// Every builder below returns this many inputs, and one benchmark iteration packs them all, so an
// iteration's time covers 512 Encode calls.
constexpr size_t kInputs = 512;

using qxbench::Rng;

std::vector<std::vector<uint8_t>> SavedRecords() {
  Rng rng;
  std::vector<std::vector<uint8_t>> out;
  for (size_t i = 0; i < kInputs; ++i) {
    const std::unique_ptr<FoundFileItem> item = qxbench::MakeBenchFile(i, rng);
    // The vector starts zero-filled, so any byte that ToSavedRecord leaves unwritten is packed as
    // zero instead of stray heap data.
    std::vector<uint8_t> record(sizeof(SavedFileItem));
    item->ToSavedRecord(reinterpret_cast<SavedFileItem*>(record.data()));
    out.push_back(std::move(record));
  }
  return out;
}

std::vector<std::vector<uint8_t>> RawRecords() {
  Rng rng;
  std::vector<std::vector<uint8_t>> out;
  for (size_t i = 0; i < kInputs; ++i) {
    const RawFoundItem raw = qxbench::MakeBenchRawFind(i, rng);
    std::vector<uint8_t> record(sizeof raw);
    // Copies the struct's raw bytes, padding included, which requires RawFoundItem to stay
    // trivially copyable.
    std::memcpy(record.data(), &raw, sizeof raw);
    out.push_back(std::move(record));
  }
  return out;
}

// Words are appended until a text reaches 8192 bytes. The longest word has 7 characters, so
// lengths run from 8192 to 8198 and differ between inputs.
std::vector<std::vector<uint8_t>> TextInputs() {
  static const char* const kWords[] = {"the ",   "result ", "file ",  "of ",   "a ",      "scan ",
                                       "holds ", "every ",  "found ", "name ", "folder ", "date\n"};
  Rng rng;
  std::vector<std::vector<uint8_t>> out;
  for (size_t i = 0; i < kInputs; ++i) {
    std::string text;
    while (text.size() < 8192) text += kWords[rng.Next() % 12];
    out.emplace_back(text.begin(), text.end());
  }
  return out;
}

std::vector<std::vector<uint8_t>> NoiseInputs() {
  Rng rng;
  std::vector<std::vector<uint8_t>> out;
  for (size_t i = 0; i < kInputs; ++i) {
    std::vector<uint8_t> v(2120);
    // The cast keeps the low 8 bits of each draw, one draw per byte.
    for (uint8_t& b : v) b = static_cast<uint8_t>(rng.Next());
    out.push_back(std::move(v));
  }
  return out;
}

std::vector<std::vector<uint8_t>> ZeroInputs() {
  return std::vector<std::vector<uint8_t>>(kInputs, std::vector<uint8_t>(2120));
}

// Times only the packing: the caller has built the inputs before the loop starts, and they must
// outlive the call because they are held by reference.
void Run(benchmark::State& state, const std::vector<std::vector<uint8_t>>& inputs) {
  qx::LzssCodec coder;
  size_t largest = 0;
  size_t total = 0;
  for (const auto& in : inputs) {
    largest = std::max(largest, in.size());
    total += in.size();
  }
  // One output buffer serves every input, so it is sized for the worst case of the longest one;
  // each Encode overwrites the previous result.
  std::vector<uint8_t> sink(qx::LzssCodec::MaxEncodedSize(largest));
  size_t packed = 0;
  for (auto _ : state) {
    // Restarting the sum each iteration leaves the packed size of a single pass after the loop,
    // which the ratio needs to match total.
    packed = 0;
    for (const auto& in : inputs) {
      packed += coder.Encode(in.data(), static_cast<unsigned>(in.size()), sink.data(),
                             static_cast<unsigned>(sink.size()));
    }
    benchmark::DoNotOptimize(packed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
  // Output over input, so lower is better: 0.25 means the data shrank to a quarter.
  state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(total);
  // The flags scale the count by the iterations, divide by elapsed time and invert, giving time
  // per input: a pass of 1.024 ms over 512 inputs shows as 2 us.
  state.counters["us_per_input"] =
      benchmark::Counter(static_cast<double>(inputs.size()),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The temporary input set lives until Run returns. The library may call a case several times while
// choosing an iteration count, and each call rebuilds the set outside the timed loop.
void BM_SavedRecord(benchmark::State& state) { Run(state, SavedRecords()); }
void BM_DeepScanRecord(benchmark::State& state) { Run(state, RawRecords()); }
void BM_Text8K(benchmark::State& state) { Run(state, TextInputs()); }
void BM_Noise(benchmark::State& state) { Run(state, NoiseInputs()); }
void BM_Zeros(benchmark::State& state) { Run(state, ZeroInputs()); }

BENCHMARK(BM_SavedRecord)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeepScanRecord)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Text8K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Noise)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Zeros)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
