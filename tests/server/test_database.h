#pragma once

// The database a case stores its runs in, of either kind, and what the case reads back
// from it directly.

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "postgres_cluster.h"
#include "scratch_directory.h"

namespace vexal::server::testing {

enum class storeKind { sqlite, postgres };

inline std::string nameOf(storeKind kind) {
  return kind == storeKind::sqlite ? "SQLite" : "PostgreSQL";
}

inline void PrintTo(storeKind kind, std::ostream* os) {
  *os << nameOf(kind);
}

// The PostgreSQL cluster that a test program's cases share, made on first use and removed
// when the program ends. Each case takes a database of its own in it.
inline vexal::testing::postgresCluster& sharedCluster() {
  static vexal::testing::postgresCluster cluster(MONITOR_POSTGRES_BIN);
  return cluster;
}

// One case's database: an SQLite file in a scratch directory, or a fresh database of the
// shared cluster.
class testDatabase {
 public:
  explicit testDatabase(storeKind kind) : kind_(kind) {
    if (kind_ == storeKind::sqlite) {
      location_ = (directory_.path() / "runs.db").string();
      return;
    }
    auto& cluster = sharedCluster();
    if (!cluster.problem().empty()) {
      ADD_FAILURE() << "PostgreSQL cluster: " << cluster.problem();
      return;
    }
    name_ = vexal::testing::postgresCluster::freshName("runs");
    if (!cluster.createDatabase(name_)) ADD_FAILURE() << "cannot create database " << name_;
    location_ = cluster.uri(name_);
  }

  storeKind kind() const { return kind_; }
  // What --db and serverConfig::database take.
  const std::string& location() const { return location_; }
  // The database's name in the cluster; empty for SQLite.
  const std::string& name() const { return name_; }

  std::int64_t runCount() const {
    const auto rows = query("SELECT COUNT(*) FROM runs");
    return rows.empty() ? -1 : std::stoll(rows[0]);
  }

  std::set<std::string> runIDs() const {
    const auto rows = query("SELECT run_id FROM runs");
    return {rows.begin(), rows.end()};
  }

  // The report id a run was stored under, or nothing.
  std::string reportOf(const std::string& runID) const {
    const auto rows = query("SELECT report_id FROM runs WHERE run_id = '" + runID + "'");
    return rows.empty() ? "" : rows[0];
  }

  // The schema version that the database carries.
  int schemaVersion() const {
    const auto rows = query(kind_ == storeKind::sqlite ? "PRAGMA user_version"
                                                       : "SELECT max(version) FROM monitor_schema");
    return rows.empty() ? -1 : std::stoi(rows[0]);
  }

  // The version this server makes: PostgreSQL keeps a run's figures in one row since 4.
  int currentSchemaVersion() const { return kind_ == storeKind::sqlite ? 3 : 4; }

  // Makes the database look like one a later server has migrated.
  void setSchemaVersion(int version) const {
    query(kind_ == storeKind::sqlite
              ? "PRAGMA user_version = " + std::to_string(version)
              : "UPDATE monitor_schema SET version = " + std::to_string(version));
  }

  // The first column of every row, as text. The statements are the tests' own.
  std::vector<std::string> query(const std::string& sql) const {
    return kind_ == storeKind::sqlite ? sqliteQuery(sql) : postgresQuery(sql);
  }

 private:
  std::vector<std::string> sqliteQuery(const std::string& sql) const {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(location_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
          const auto* text = sqlite3_column_text(statement, 0);
          rows.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
  }

  std::vector<std::string> postgresQuery(const std::string& sql) const {
    std::vector<std::string> rows;
    std::unique_ptr<PGconn, decltype(&PQfinish)> db(PQconnectdb(location_.c_str()), PQfinish);
    if (PQstatus(db.get()) != CONNECTION_OK) return rows;
    std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(db.get(), sql.c_str()), PQclear);
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return rows;
    for (int i = 0; i < PQntuples(r.get()); ++i) rows.emplace_back(PQgetvalue(r.get(), i, 0));
    return rows;
  }

  storeKind kind_;
  vexal::testing::scratchDirectory directory_;
  std::string location_;
  std::string name_;
};

}  // namespace vexal::server::testing
