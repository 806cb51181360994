// The comparisons that tsfx-bench runs, one function each.
#pragma once

#include <functional>

namespace tsfx::bench {

// The best time of a run repeated for at least 0.6 s and at least 3 times.
double BestSeconds(const std::function<void()>& run);

// Our inflater against zlib and libdeflate on the same raw Deflate streams.
void CompareInflaters();

// Our CRC-32, both forms, against zlib's.
void CompareCrc32();

}  // namespace tsfx::bench
