/*
 * Picks PostgreSQL or SQLite from the form of the location string alone, then hands the location
 * and options to that backend's opener. A location that resembles a connection string without a
 * PostgreSQL prefix is refused, so a mistyped URI does not end up as an SQLite file name.
 * Separately, callers that ask for a check at the same time share one outcome: they queue through
 * join, and one finish answers them all.
 */
#include "run_store.h"

#include <algorithm>
#include <cctype>

#include "postgres_run_store.h"
#include "sqlite_run_store.h"

namespace vexal::server {

namespace {

// "scheme:" at the start, as a URI or a mistyped one begins ("postgresql:/db", "pgsql://").
bool startsWithScheme(std::string_view text) {
  const auto colon = text.find(':');
  // A single letter before the colon does not count as a scheme, so "C:/runs.db" stays a path.
  if (colon == text.npos || colon < 2) return false;
  const auto scheme = text.substr(0, colon);
  return std::isalpha(static_cast<unsigned char>(scheme[0])) &&
         std::all_of(scheme.begin(), scheme.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
         });
}

}  // namespace

// True goes only to the caller that finds the queue empty, which tells it to start the check;
// later callers get false and wait for that caller's finish.
bool sharedCheck::join(runStore::healthDone done) {
  std::lock_guard lock(mutex_);
  waiting_.push_back(std::move(done));
  return waiting_.size() == 1;
}

void sharedCheck::finish(const Result<void>& outcome) {
  std::vector<runStore::healthDone> answered;
  {
    std::lock_guard lock(mutex_);
    // Emptying the queue under the lock but calling back after it is released lets a callback join
    // again without deadlock; that join opens a new round.
    answered.swap(waiting_);
  }
  for (auto& done : answered) done(outcome);
}

std::string figuresFilledLine(std::size_t filled, std::size_t unreadable) {
  std::string line =
      "schema upgraded: node figures filled in for " + std::to_string(filled) + " stored runs";
  if (unreadable)
    line += ", " + std::to_string(unreadable) + " runs left without them as unreadable";
  return line;
}

Result<databaseKind> databaseKindOf(std::string_view location) {
  if (location.starts_with("postgresql://") || location.starts_with("postgres://")) {
    return databaseKind::postgres;
  }
  // A path that starts where paths start is a path, whatever it holds.
  const bool plainPath = location.starts_with('/') || location.starts_with("./") ||
                         location.starts_with("../") || location == ":memory:";
  // "runs=1.db" is refused here for its equals sign, while "./runs=1.db" passes as a plain path.
  if (!plainPath && (location.find("://") != location.npos || startsWithScheme(location) ||
                     location.find('=') != location.npos)) {
    return fail(
        "looks like a connection string but is no postgresql:// or postgres:// URI; "
        "give a PostgreSQL database as postgresql://user@host:port/name, and an SQLite file "
        "whose name has these characters as ./NAME");
  }
  return databaseKind::sqlite;
}

Result<std::unique_ptr<runStore>> openRunStore(const std::string& location, storeOptions options) {
  auto kind = databaseKindOf(location);
  if (!kind) return fail("database " + kind.error().text());
  if (*kind == databaseKind::postgres) return openPostgresRunStore(location, std::move(options));
  return openSQLiteRunStore(location, std::move(options));
}

}  // namespace vexal::server
