#include "run_store.h"

#include "postgres_run_store.h"
#include "sqlite_run_store.h"

namespace vexal::server {

bool isPostgresLocation(std::string_view location) {
  return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

Result<std::unique_ptr<runStore>> openRunStore(const std::string& location, storeOptions options) {
  if (isPostgresLocation(location)) return openPostgresRunStore(location, std::move(options));
  return openSQLiteRunStore(location, std::move(options));
}

}  // namespace vexal::server
