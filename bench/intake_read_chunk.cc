// read_file_range of a 32 MiB range from the page cache, beside a plain pread of the same range
// into a page-aligned buffer of the same size. Run with KW_BENCH_FILE naming a file of at least
// 64 MiB (the benchmark script makes one); without it a temporary file is made.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/intake/read_file_range.h"

namespace {

char* page_start(char* p) {
  return p + (4096 - reinterpret_cast<std::uintptr_t>(p) % 4096);
}

constexpr std::uint64_t kChunk = 33'554'432;
constexpr std::uint64_t kOffset = 16 * 1024 * 1024;

const std::string& bench_file() {
  static const std::string path = [] {
    if (const char* p = std::getenv("KW_BENCH_FILE")) return std::string(p);
    std::string tmp = "/tmp/kw-bench-chunk-XXXXXX";
    const int fd = mkstemp(tmp.data());
    std::vector<char> block(1 << 20, 'c');
    for (int i = 0; i < 64; ++i)
      if (write(fd, block.data(), block.size()) < 0) std::abort();
    close(fd);
    std::atexit([] { unlink(bench_file().c_str()); });
    return tmp;
  }();
  return path;
}

void BM_read_file_range(benchmark::State& state) {
  const std::string& path = bench_file();
  for (auto _ : state) {
    auto r = kw::intake::read_file_range(path, kOffset, kChunk);
    if (!r || r->size() != kChunk) state.SkipWithError("short read");
    benchmark::DoNotOptimize(r->data());
  }
  state.SetBytesProcessed(state.iterations() * kChunk);
}

// Opens the file, preads the range into `buf` until it is full, closes; the count read.
std::uint64_t pread_range(const std::string& path, char* buf) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::uint64_t got = 0;
  while (got < kChunk) {
    const ssize_t n = pread(fd, buf + got, kChunk - got, kOffset + got);
    if (n <= 0) break;
    got += n;
  }
  close(fd);
  return got;
}

// The reference: one new buffer of the length starting on a page boundary (where the kernel
// copies fastest), filled by pread_range. Aligned by hand inside a block from new: aligned_alloc
// maps fresh memory for every large block, whose page faults would swamp the read.
void BM_aligned_pread(benchmark::State& state) {
  const std::string& path = bench_file();
  for (auto _ : state) {
    const std::unique_ptr<char[]> raw(new char[kChunk + 4096]);
    char* const buf = page_start(raw.get());
    if (pread_range(path, buf) != kChunk) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buf);
  }
  state.SetBytesProcessed(state.iterations() * kChunk);
}

// The copy out of the page cache alone: the same into one page-aligned buffer that was faulted
// in before. No read that hands its bytes on in new memory gets this fast; shown for scale.
void BM_aligned_pread_reused(benchmark::State& state) {
  const std::string& path = bench_file();
  const std::unique_ptr<char[]> raw(new char[kChunk + 4096]);
  char* const buf = page_start(raw.get());
  std::memset(buf, 0, kChunk);
  for (auto _ : state) {
    if (pread_range(path, buf) != kChunk) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buf);
  }
  state.SetBytesProcessed(state.iterations() * kChunk);
}

BENCHMARK(BM_read_file_range)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_aligned_pread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_aligned_pread_reused)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
