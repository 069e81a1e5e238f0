#pragma once

// The connector's failures in the platform's own words, which the checks pass on unchanged:
// "Connection refused" on Linux, the system's message on Windows.

#include <boost/asio/error.hpp>

#include <string>

namespace connectorTexts {

inline std::string of(boost::asio::error::basic_errors code) {
  return boost::system::error_code(code).message();
}

inline std::string refused() {
  return of(boost::asio::error::connection_refused);
}
inline std::string timedOut() {
  return of(boost::asio::error::timed_out);
}
inline std::string canceled() {
  return of(boost::asio::error::operation_aborted);
}

}  // namespace connectorTexts
