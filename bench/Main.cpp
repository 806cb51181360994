// tsfx-bench: speed comparisons side by side in one run. Not a test: it
// prints figures and checks only that every decoder produced the same bytes.
#include "Benchmarks.h"

int main() {
  tsfx::bench::CompareInflaters();
  return 0;
}
