#pragma once

// A database as the server made it before it kept each node's figures (schema version 1),
// with runs in it, for the cases that upgrade one.

#include <fstream>
#include <string>
#include <vector>

#include "client/run_id.h"
#include "secrets.h"
#include "server_fixture.h"
#include "test_database.h"

namespace vexal::server::testing {

// When the runs of an earlier database arrived, and from where.
inline constexpr const char* kEarlierReceivedAt = "2026-12-10T10:00:00Z";
inline constexpr const char* kEarlierUploader = "198.51.100.23";

inline std::string sqlLiteral(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// A run of an earlier database: when it arrived, and its upload.
struct earlierRun {
  std::string receivedAt;  // "2026-12-10T10:00:00Z"
  upload run;
};

// Makes the version 1 schema, as that version wrote it, with `runs` in it.
inline void makeVersionOneDatabase(const testDatabase& database,
                                   const std::vector<earlierRun>& runs) {
  const bool sqlite = database.kind() == storeKind::sqlite;
  if (sqlite) {
    // An empty file is an empty database; the tests' own connection makes no files.
    std::ofstream(database.location(), std::ios::app);
    database.query(
        "CREATE TABLE runs (run_id TEXT PRIMARY KEY, report_id TEXT NOT NULL UNIQUE, "
        "uploader TEXT NOT NULL, received_at TEXT NOT NULL, body BLOB NOT NULL) STRICT");
    database.query("PRAGMA user_version = 1");
  } else {
    database.query("CREATE TABLE monitor_schema (version integer NOT NULL)");
    database.query(
        "CREATE TABLE runs (run_id text PRIMARY KEY, report_id text NOT NULL UNIQUE, "
        "uploader text NOT NULL, received_at timestamptz NOT NULL DEFAULT now(), "
        "body bytea NOT NULL)");
    database.query("INSERT INTO monitor_schema (version) VALUES (1)");
  }
  for (const auto& earlier : runs) {
    const auto body = bodyOf(earlier.run);
    const auto bytes = sqlite ? "CAST(" + sqlLiteral(body) + " AS BLOB)"
                              : "convert_to(" + sqlLiteral(body) + ", 'UTF8')";
    database.query("INSERT INTO runs (run_id, report_id, uploader, received_at, body) VALUES (" +
                   sqlLiteral(earlier.run.ID) + ", " + sqlLiteral(newReportID().value()) + ", " +
                   sqlLiteral(kEarlierUploader) + ", " + sqlLiteral(earlier.receivedAt) + ", " +
                   bytes + ")");
  }
}

// The same with `runs` copies of the sample run under fresh run ids, all received at
// kEarlierReceivedAt; gives their ids back.
inline std::vector<std::string> makeVersionOneDatabase(const testDatabase& database, int runs) {
  std::vector<earlierRun> earlier;
  std::vector<std::string> ids;
  for (int i = 0; i < runs; ++i) {
    ids.push_back(newRunID());
    earlier.push_back({kEarlierReceivedAt, sampleRun(ids.back())});
  }
  makeVersionOneDatabase(database, earlier);
  return ids;
}

}  // namespace vexal::server::testing
