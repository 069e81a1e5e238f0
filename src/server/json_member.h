#pragma once

#include <string_view>

#include "base/json.h"

namespace vexal::server {

// The value of the last member of `object` named `name` without regard to letter case (a
// later duplicate wins), or null when there is none or `object` is no object.
inline const json::Value* memberNamed(const json::Value& object, std::string_view name) {
  const json::Value* found = nullptr;
  for (const auto& [memberName, value] : object.members) {
    if (json::nameEquals(memberName, name)) found = &value;
  }
  return found;
}

}  // namespace vexal::server
