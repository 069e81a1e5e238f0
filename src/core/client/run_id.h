#pragma once

#include <string>

namespace vexal {

// A fresh run id: a random version-4 UUID in its 36-character lower-case text form.
std::string newRunID();

}  // namespace vexal
