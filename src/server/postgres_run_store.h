#pragma once

#include <memory>
#include <string>

#include "run_store.h"

namespace vexal::server {

// The runs in a PostgreSQL database that several servers may share. One writer connection
// per server stores the runs that arrive together in one transaction; a lost database is
// answered as unavailable at once while the writer reconnects in the background.
Result<std::unique_ptr<runStore>> openPostgresRunStore(const std::string& uri,
                                                       storeOptions options);

}  // namespace vexal::server
