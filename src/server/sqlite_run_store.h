#pragma once

#include <memory>
#include <string>

#include "run_store.h"

namespace vexal::server {

// The runs in one SQLite file, written by one process: one writer thread stores every run,
// and runs that arrive while it is busy are stored together in its next transaction, so one
// disk sync covers them all.
Result<std::unique_ptr<runStore>> openSQLiteRunStore(const std::string& path, storeOptions options);

}  // namespace vexal::server
