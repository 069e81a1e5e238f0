#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <string_view>

#include "base/error.h"

namespace vexal {

// Asio's endpoint for a connection target such as "192.0.2.1:25565" or "[::1]:25565", for
// code that speaks Asio itself.
Result<boost::asio::ip::tcp::endpoint> endpointOf(std::string_view target);

}  // namespace vexal
