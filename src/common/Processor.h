// What the processor offers beyond the baseline instruction set, for the few
// paths that have a faster form where it is there.
#pragma once

namespace tsfx {

struct ProcessorFeatures {
  bool carrylessMultiply;  // PCLMULQDQ
  bool bitManipulation2;   // BMI2: shifts by any register
};

// Asked of the processor once, at the first call.
const ProcessorFeatures& Processor();

}  // namespace tsfx
