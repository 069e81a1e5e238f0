#include <gtest/gtest.h>

#include "client/http.h"

namespace {

// The HTTP machinery is prepared once, before any test starts a thread, as main does.
class HttpInit : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(vexal::httpGlobalInit()); }
};

[[maybe_unused]] auto* const kHttpInit = ::testing::AddGlobalTestEnvironment(new HttpInit);

}  // namespace
