// Raw Deflate (RFC 1951) decoder over FetchByte and the output writer.
#pragma once

namespace tsfx {

// 0: the final block was decoded; 1: invalid data; 2: block type 3 or an
// over-subscribed code set.
int Inflate();

}  // namespace tsfx
