// What only the SQLite store has to keep: its one file shared with an operator's own
// connections, and an answered run that must be on the disk, not only in the system's cache.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "client/run_id.h"
#include "run_store.h"
#include "server_program.h"
#include "sqlite_sync_counter.h"
#include "test_database.h"

using namespace vexal;
using namespace vexal::server;
using namespace vexal::server::testing;

namespace {

using Clock = std::chrono::steady_clock;

TEST(SQLiteStore, AnAnsweredRunIsSyncedToTheDiskBeforeItsAnswer) {
  const walSyncCounter counter;
  testDatabase database(storeKind::sqlite);
  auto store = openRunStore(database.location());
  ASSERT_TRUE(store) << store.error().text();
  for (int i = 0; i < 3; ++i) {
    const auto before = counter.syncs();
    const auto runID = newRunID();
    auto saved = saveNow(**store, runID, bodyOf(sampleRun(runID)));
    ASSERT_TRUE(saved) << saved.error().text();
    ASSERT_EQ(saved->result, runStore::outcome::stored);
    // Without a sync of the log, a power cut may take a commit that was answered.
    EXPECT_GT(counter.syncs(), before) << "save " << i;
  }
}

// An operator's sqlite3 session that holds the write lock, as BEGIN IMMEDIATE does.
class writeLockHolder {
 public:
  explicit writeLockHolder(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot take the write lock: " << sqlite3_errmsg(db_);
    }
  }
  ~writeLockHolder() {
    release();
    sqlite3_close(db_);
  }
  void release() {
    if (locked_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    locked_ = false;
  }

 private:
  sqlite3* db_ = nullptr;
  bool locked_ = true;
};

TEST(SQLiteStore, UploadsWhileAnotherConnectionHoldsTheLockAreAnsweredUnavailableAtOnce) {
  testDatabase database(storeKind::sqlite);
  testServer server(testConfig(database.location()));
  writeLockHolder holder(database.location());

  constexpr int kUploads = 20;
  struct answer {
    std::string runID;
    int status = 0;
    std::string retryAfter;
    bool answered = false;
  };
  std::vector<answer> answers(kUploads);
  std::mutex mutex;
  std::vector<std::thread> senders;
  for (int i = 0; i < kUploads; ++i) {
    answers[i].runID = newRunID();
    senders.emplace_back([&, i] {
      auto result = server.upload(bodyOf(sampleRun(answers[i].runID)));
      const std::lock_guard lock(mutex);
      answers[i].answered = true;
      if (!result) return;
      answers[i].status = result->status;
      answers[i].retryAfter = result->get_header_value("Retry-After");
    });
  }
  // The lock is held until every upload has its answer: none may wait for it to go.
  const bool allAnsweredWhileLocked = waitUntil([&] {
    const std::lock_guard lock(mutex);
    return std::all_of(answers.begin(), answers.end(), [](const answer& a) { return a.answered; });
  });
  holder.release();
  for (auto& sender : senders) sender.join();

  EXPECT_TRUE(allAnsweredWhileLocked);
  for (const auto& a : answers) {
    EXPECT_EQ(a.status, 503) << a.runID;
    EXPECT_FALSE(a.retryAfter.empty()) << a.runID;
  }
  // The agents send them again once the lock is gone, and each is stored once.
  std::set<std::string> sent;
  for (const auto& a : answers) {
    auto retry = server.upload(bodyOf(sampleRun(a.runID)));
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->status, 200) << retry->body;
    sent.insert(a.runID);
  }
  EXPECT_EQ(database.runIDs(), sent);
  EXPECT_EQ(database.runCount(), kUploads);
}

}  // namespace
