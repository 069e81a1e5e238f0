#pragma once

#include <string>

#include "client/records.h"
#include "run_store.h"

namespace vexal::server {

// The report as data, one JSON document:
// {"reportId":…,"receivedAt":…,"uploader":…,"upload":{…},"findings":{"run":[…],"nodes":[…]}}
// `receivedAt` is the store's UTC time, `uploader` the address masked as the page masks it,
// `findings` what the command-line program gives for the same run. `upload` is the body as
// it was stored, byte for byte, white space included; only a body with bytes that are not
// UTF-8 (which no agent sends) has each of them as U+FFFD, as the server read it, so that the
// document is always valid JSON.
std::string reportData(const storedRun& stored, const upload& run);

}  // namespace vexal::server
