// The node list body as the server may send it: a list that is accepted holds 1 to 50
// nodes, each with a valid host and a unique, non-blank name.
#include <set>

#include "client/client.h"
#include "client/records.h"
#include "fuzz_check.h"

using vexal::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto body = vexal::fuzz::textOf(data, size);
  auto nodes = vexal::validateNodeList(body);
  if (!nodes) {
    require(!nodes.error().text().empty(), "a refused list says why");
    return 0;
  }
  require(vexal::readNodeList(body).has_value(), "an accepted list reads as a list");
  require(!nodes->empty() && nodes->size() <= vexal::kMaxNodes, "1 to 50 nodes");
  std::set<std::string> names;
  for (const auto& entry : *nodes) {
    require(vexal::isValidHost(entry.Host), "every host is valid");
    require(!vexal::trimSpace(entry.Name).empty(), "no name is blank");
    require(vexal::fuzz::isValidUTF8(entry.Name), "names are valid UTF-8");
    require(names.insert(entry.Name).second, "names are unique");
  }
  return 0;
}
