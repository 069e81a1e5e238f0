// The settings every CTest case runs with: the sanitizers' suppression files and options,
// and Qt's offscreen platform, as one list. A case that received only part of it ran
// ThreadSanitizer without its suppressions and failed by chance, so this checks that the
// whole list arrives, its last entry included. The Windows programs run whole under wine,
// without the sanitizers or this list.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace {

std::string_view variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

TEST(TestEnvironment, EveryCaseReceivesTheWholeList) {
  EXPECT_NE(variable("LSAN_OPTIONS").find("sanitizers/lsan.supp"), std::string_view::npos)
      << "run through ctest, which gives every case the test environment";
  EXPECT_NE(variable("TSAN_OPTIONS").find("sanitizers/tsan.supp"), std::string_view::npos);
  EXPECT_EQ(variable("QT_QPA_PLATFORM"), "offscreen");
}

#endif
