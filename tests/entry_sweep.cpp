// Compares the report's entry with printf's "%8.2f" over float bit patterns:
// every stride-th one, the edge values and their neighbours, on all cores.
// Prints the number of mismatches and fails when there is one.
//
// Usage: entry_sweep [STRIDE [--progress]]   (STRIDE 1, the default, is all
// 2^32 patterns; --progress tells how far the sweep is on standard error)
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "number_writing.h"

namespace {

std::atomic<std::uint64_t> mismatches{0};
std::atomic<std::uint64_t> compared{0};

// True when the entry matches printf's; the first few mismatches are shown.
bool matches(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  char expected[64];
  const int size = std::snprintf(expected, sizeof expected, "%8.2f", static_cast<double>(value));
  char mine[max_entry_size];
  const char* const end = write_entry(value, mine);
  if (size == end - mine && std::memcmp(expected, mine, static_cast<std::size_t>(size)) == 0) {
    return true;
  }
  if (mismatches.load() < 10) {
    std::fprintf(stderr, "0x%08x: \"%.*s\" != \"%s\"\n", static_cast<unsigned>(bits),
                 static_cast<int>(end - mine), mine, expected);
  }
  return false;
}

// The patterns compared are counted apart in each worker and added once, so
// that the cores share nothing while they work.
void compare(std::uint32_t bits, std::uint64_t& count) {
  ++count;
  if (!matches(bits)) ++mismatches;
}

// Patterns next to the ones where the formatting changes its way: zero, the
// denormals' end, powers of two and of ten, ties at the second decimal.
std::vector<std::uint32_t> edge_patterns() {
  std::vector<float> values = {0.0f,
                               0.005f,
                               0.015f,
                               0.125f,
                               0.375f,
                               2.675f,
                               1.005f,
                               99.995f,
                               std::numeric_limits<float>::min(),
                               std::numeric_limits<float>::denorm_min(),
                               std::numeric_limits<float>::max(),
                               1e10f,
                               16777216.0f};
  for (int e = -149; e <= 127; ++e) values.push_back(std::ldexp(1.0f, e));
  for (int e = -45; e <= 38; ++e) values.push_back(std::pow(10.0f, static_cast<float>(e)));
  for (int k = 0; k <= 4000; ++k) values.push_back(static_cast<float>(k) / 8.0f);
  std::vector<std::uint32_t> patterns;
  for (float value : values) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (std::uint32_t sign : {0u, 0x80000000u}) {
      for (std::uint32_t near = bits - 2; near != bits + 3; ++near) patterns.push_back(near ^ sign);
    }
  }
  return patterns;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t stride = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1;
  const bool progress = argc > 2 && std::strcmp(argv[2], "--progress") == 0;
  if (stride == 0) return 2;
  std::uint64_t edge_count = 0;
  for (std::uint32_t bits : edge_patterns()) compare(bits, edge_count);
  compared += edge_count;

  const unsigned cores =
      std::thread::hardware_concurrency() ? std::thread::hardware_concurrency() : 1;
  std::vector<std::thread> workers;
  for (unsigned worker = 0; worker < cores; ++worker) {
    workers.emplace_back([=] {
      std::uint64_t count = 0;
      // The first worker tells how far the sweep is: all move at one pace.
      std::uint64_t next_report = std::uint64_t{1} << 28;
      for (std::uint64_t bits = worker * stride; bits <= 0xFFFFFFFFu; bits += cores * stride) {
        compare(static_cast<std::uint32_t>(bits), count);
        if (progress && worker == 0 && bits >= next_report) {
          std::fprintf(stderr, "entry sweep: %llu%%\n",
                       static_cast<unsigned long long>(bits * 100 >> 32));
          next_report += std::uint64_t{1} << 28;
        }
      }
      compared += count;
    });
  }
  for (std::thread& worker : workers) worker.join();
  std::printf("%llu patterns compared with printf, %llu mismatches\n",
              static_cast<unsigned long long>(compared.load()),
              static_cast<unsigned long long>(mismatches.load()));
  return mismatches == 0 ? 0 : 1;
}
