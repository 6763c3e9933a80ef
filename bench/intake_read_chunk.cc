// read_file_range of a 32 MiB range from the page cache, beside a plain pread of the same range
// into a page-aligned buffer of the same size. Run with KW_BENCH_FILE naming a file of at least
// 64 MiB (the benchmark script makes one); without it a temporary file is made.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lib/intake/read_file_range.h"

namespace {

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

// The reference: open, one page-aligned buffer of the length (where the kernel copies fastest),
// pread until it is full, close.
void BM_aligned_pread(benchmark::State& state) {
  const std::string& path = bench_file();
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::unique_ptr<char, decltype(&std::free)> buf(
        static_cast<char*>(std::aligned_alloc(4096, kChunk)), &std::free);
    std::uint64_t got = 0;
    while (got < kChunk) {
      const ssize_t n = pread(fd, buf.get() + got, kChunk - got, kOffset + got);
      if (n <= 0) break;
      got += n;
    }
    close(fd);
    if (got != kChunk) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buf.get());
  }
  state.SetBytesProcessed(state.iterations() * kChunk);
}

BENCHMARK(BM_read_file_range)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_aligned_pread)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
