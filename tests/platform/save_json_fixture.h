// The fixture of the SaveJsonFile tests: a scratch directory that holds
// Regions.json, and documents made from UTF-8 text.
#ifndef TESTS_PLATFORM_SAVE_JSON_FIXTURE_H_
#define TESTS_PLATFORM_SAVE_JSON_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>

#include "platform/orvelfc/json.h"
#include "tests/support/temp_dir.h"

namespace rfe {

class SaveJsonFileTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.path() + "/Regions.json"; }
  static CMyJsonObj Document(const std::string& utf8) {
    CMyJsonObj object;
    EXPECT_TRUE(object.LoadUtf8(utf8));
    return object;
  }

  TempDir dir_;
};

}  // namespace rfe

#endif  // TESTS_PLATFORM_SAVE_JSON_FIXTURE_H_
