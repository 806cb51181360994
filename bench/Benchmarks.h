// The comparisons that tsfx-bench runs, one function each.
#pragma once

namespace tsfx::bench {

// Our inflater against zlib and libdeflate on the same raw Deflate streams.
void CompareInflaters();

}  // namespace tsfx::bench
