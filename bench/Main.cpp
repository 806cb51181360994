// tsfx-bench: speed comparisons side by side in one run. Not a test: it
// prints figures and checks only that every decoder produced the same bytes.
#include "Benchmarks.h"

#include <algorithm>
#include <chrono>

namespace tsfx::bench {

double BestSeconds(const std::function<void()>& run) {
  double best = 1e30;
  double total = 0;
  for (int round = 0; round < 3 || total < 0.6; ++round) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, seconds);
    total += seconds;
  }
  return best;
}

}  // namespace tsfx::bench

int main() {
  tsfx::bench::CompareInflaters();
  tsfx::bench::CompareCrc32();
  return 0;
}
