// Placeholder bodies until this layer is written.
#include "codec/Inflater.h"

namespace tsfx {

int Inflate() { return 1; }

}  // namespace tsfx
