// A test fixture that gives each test a fresh process: the fake port, the
// long-lived buffers, the CRC table, the signature table and the catalogue.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FakePlatform.h"
#include "startup/SfxConfig.h"

namespace tsfx {

inline constexpr const char* HEADER_CORRUPT_TEXT =
    "Tessel Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";

class ProcessFixture : public ::testing::Test {
 protected:
  // The code of the FatalError the operation raised, or -1 when it returned.
  static int FatalCode(void (*operation)());

  void SetUp() override;
  void TearDown() override;

  // Writes a configuration record for the code under test to read.
  void SetConfig(const SfxConfigFields& fields);

  // Texts of the boxes shown so far.
  std::vector<std::string> BoxTexts() const;

  FakePlatform port;
  uint8_t record[SFX_CONFIG_SIZE] = {};

 private:
  std::vector<void*> owned;
};

}  // namespace tsfx
