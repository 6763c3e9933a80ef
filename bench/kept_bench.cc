// The kept library's speed against plain system calls.
//
//   kept_bench keep SOURCE WORKDIR     keeps SOURCE once (copy_into_library with the real clock,
//                                      progress events included) into WORKDIR/Documents and
//                                      prints the seconds it took
//   kept_bench [benchmark flags]       serve_video of a 4 MiB range of a kept video, beside a
//                                      pread of the same range into a page-aligned buffer
//                                      (KW_BENCH_FILE names the video, at least 8 MiB; without
//                                      it a temporary file is made)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/runtime.h"
#include "kept/keep_job.h"
#include "kept/video_scheme.h"
#include "lib/app.h"
#include "manifest/app_context.h"
#include "platform/memory/memory_platform.h"

namespace {

char* page_start(char* p) {
  return p + (4096 - reinterpret_cast<std::uintptr_t>(p) % 4096);
}

constexpr std::uint64_t kRange = 4'194'304;
constexpr std::uint64_t kOffset = 1'000'000;

struct BenchApp {
  explicit BenchApp(const std::string& work) {
    std::filesystem::create_directories(work + "/Documents");
    std::filesystem::create_directories(work + "/config");
    platform.set_documents_dir(work + "/Documents");
    platform.set_config_base_dir(work + "/config");
    auto built = kw::build_app_context({});
    if (!built) std::abort();
    context = std::move(*built);
    app = std::make_unique<kw::App>(platform, context, kw::real_clock(), runtime,
                                    std::vector<std::string>{"kept_bench"});
  }
  kw::memory::MemoryPlatform platform;
  kw::Runtime runtime;
  kw::AppContext context;
  std::unique_ptr<kw::App> app;
};

int keep_once(const std::string& source, const std::string& work) {
  BenchApp b(work);
  const auto start = std::chrono::steady_clock::now();
  const kw::Status s = kw::kept::copy_into_library(*b.app, source, "bench-1", "s-1", "token");
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!s) {
    std::fprintf(stderr, "keep failed: %s\n", s.error_text().c_str());
    return 1;
  }
  std::printf("%.6f\n", took.count());
  return 0;
}

// A kept video "clip-1" whose file is the benchmark file (linked into the Videos folder).
struct ServeSetup {
  ServeSetup() {
    char pattern[] = "/tmp/kw-bench-kept-XXXXXX";
    work = ::mkdtemp(pattern);
    app = std::make_unique<BenchApp>(work);
    const std::string videos = work + "/Documents/KestrelWing/Videos";
    std::filesystem::create_directories(videos);
    if (const char* p = std::getenv("KW_BENCH_FILE")) {
      file = p;
    } else {
      file = work + "/video.bin";
      std::vector<char> block(1 << 20, 'v');
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      for (int i = 0; i < 8; ++i)
        if (::write(fd, block.data(), block.size()) < 0) std::abort();
      ::close(fd);
    }
    std::filesystem::create_symlink(std::filesystem::absolute(file), videos + "/clip-1.mp4");
    kw::kept::Kept k;
    k.vid = "clip-1";
    k.file = "clip-1.mp4";
    app->app->library.items.set({k});
  }
  ~ServeSetup() { std::filesystem::remove_all(work); }
  std::string work, file;
  std::unique_ptr<BenchApp> app;
};

ServeSetup& serve_setup() {
  static ServeSetup s;
  return s;
}

void BM_serve_video_4MiB(benchmark::State& state) {
  ServeSetup& s = serve_setup();
  const kw::platform::SchemeRequest request{"GET",
                                            "kwvideo://localhost/clip-1",
                                            {{"range", "bytes=" + std::to_string(kOffset) + "-"}},
                                            {}};
  for (auto _ : state) {
    auto r = kw::kept::serve_video(*s.app->app, request);
    if (r.status != 206 || r.body.size() != kRange) state.SkipWithError("unexpected answer");
    benchmark::DoNotOptimize(r.body.data());
  }
  state.SetBytesProcessed(state.iterations() * kRange);
}

// The reference: open, one buffer of the length starting on a page boundary (where the kernel
// copies fastest), pread until it is full, close. Aligned by hand inside a block from new:
// aligned_alloc maps fresh memory for every large block, whose page faults would swamp the read.
void BM_aligned_pread_4MiB(benchmark::State& state) {
  ServeSetup& s = serve_setup();
  for (auto _ : state) {
    const int fd = ::open(s.file.c_str(), O_RDONLY | O_CLOEXEC);
    const std::unique_ptr<char[]> raw(new char[kRange + 4096]);
    char* const buf = page_start(raw.get());
    std::uint64_t got = 0;
    while (got < kRange) {
      const ssize_t n = ::pread(fd, buf + got, kRange - got, static_cast<off_t>(kOffset + got));
      if (n <= 0) break;
      got += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    if (got != kRange) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buf);
  }
  state.SetBytesProcessed(state.iterations() * kRange);
}

BENCHMARK(BM_serve_video_4MiB)->UseRealTime();
BENCHMARK(BM_aligned_pread_4MiB)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "keep") == 0) return keep_once(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
