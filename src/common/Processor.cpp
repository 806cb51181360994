/*
 * Asks CPUID once and caches the answer; on builds for other processors, or where a leaf is
 * unavailable, the features stay false.
 */
#include "common/Processor.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace tsfx {

namespace {

bool Asked;
ProcessorFeatures Features;

}  // namespace

const ProcessorFeatures& Processor() {
  if (Asked) return Features;
  Asked = true;
#if defined(__i386__) || defined(__x86_64__)
  unsigned a, b, c, d;
  if (__get_cpuid(1, &a, &b, &c, &d)) Features.carrylessMultiply = (c & bit_PCLMUL) != 0;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) Features.bitManipulation2 = (b & bit_BMI2) != 0;
#endif
  return Features;
}

}  // namespace tsfx
