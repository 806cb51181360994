// Placeholder bodies until this layer is written.
#include "startup/HeaderStrings.h"

namespace tsfx {

void ReadHeaderStrings() {}

}  // namespace tsfx
