// The lock's behaviours that are no system's own, written once: each
// system's seam tests run them with its own stand-ins, given as LockStandIns.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_commit.h"
#include "platform/lock_name.h"

// How a system's stand-ins play another run and the file system.
struct LockStandIns {
  // Another live run holds the report's lock for the next tries tries.
  std::function<void(int tries)> hold_for_tries;
  // Runs what once, at this run's first rename into place, just before it.
  std::function<void(std::function<void()> what)> at_first_rename;
  // Another live run holds the lock of report open until this run's
  // sleep-th sleep from now, and then ends.
  std::function<void(const std::filesystem::path& report, int sleep)> hold_until_sleep;
  // Makes the lock file at lock one that this run may not remove, or
  // removable again.
  std::function<void(const std::filesystem::path& lock, bool removable)> set_removable;
  // The waits' sleeps so far.
  std::function<int()> sleeps;
};

inline void put_text(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file) << text;
}

// The content read back in text mode, as a user's editor reads it.
inline std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text;
  for (char c; in.get(c);) text += c;
  return text;
}

// Another run holds the lock for 60 tries; meanwhile a report appears where
// an append found none, so the run starts again and meets the lock held for
// 60 tries more: the first line comes once.
inline void expect_a_run_that_waits_twice_told_once(const std::filesystem::path& folder,
                                                    const LockStandIns& stand_ins) {
  const std::filesystem::path report = folder / "VYSLEDOK.TXT";
  stand_ins.hold_for_tries(60);
  stand_ins.at_first_rename([&] {
    put_text(report, "other\n");
    stand_ins.hold_for_tries(60);
  });
  const int sleeps_before = stand_ins.sleeps();
  int notices = 0;
  EXPECT_EQ(
      commit_file("new\n", report, CommitMode::append, [&](WaitNotice) { ++notices; }).outcome,
      CommitOutcome::done);
  EXPECT_EQ(stand_ins.sleeps() - sleeps_before, 120);
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(read_text(report), "other\nnew\n");
}

// The output folder reached through a link and by its own path: a run that
// writes by the one waits for a lock held by the other. False where the
// system makes no folder links (Wine).
inline bool expect_one_lock_for_two_paths(const std::filesystem::path& folder,
                                          const LockStandIns& stand_ins) {
  const std::filesystem::path real = folder / "outputs";
  const std::filesystem::path linked = folder / "link";
  std::filesystem::create_directory(real);
  std::error_code cannot;
  std::filesystem::create_directory_symlink(real, linked, cannot);
  if (cannot) return false;
  for (const bool there : {false, true}) {
    std::filesystem::remove(real / "VYSLEDOK.TXT");
    if (there) put_text(real / "VYSLEDOK.TXT", "old\n");
    stand_ins.hold_until_sleep(real / "VYSLEDOK.TXT", 3);
    const int sleeps_before = stand_ins.sleeps();
    EXPECT_EQ(commit_file("new\n", linked / "VYSLEDOK.TXT", CommitMode::replace).outcome,
              CommitOutcome::done);
    EXPECT_EQ(stand_ins.sleeps() - sleeps_before, 3) << there;
    EXPECT_EQ(read_text(real / "VYSLEDOK.TXT"), "new\n");
  }
  return true;
}

// A killed run's lock file that this run may not remove: the run ends at
// once, names it, and leaves it and the report as they were.
inline void expect_a_lock_that_may_not_go_named_at_once(const std::filesystem::path& folder,
                                                        const LockStandIns& stand_ins) {
  const std::filesystem::path report = folder / "VYSLEDOK.TXT";
  const std::filesystem::path lock = folder / lock_name_for("VYSLEDOK.TXT");
  for (const CommitMode mode : {CommitMode::create, CommitMode::replace, CommitMode::append}) {
    std::filesystem::remove(report);
    if (mode != CommitMode::create) put_text(report, "old\n");
    put_text(lock, "half a report");
    stand_ins.set_removable(lock, false);
    const int sleeps_before = stand_ins.sleeps();
    const CommitResult result = commit_file("new\n", report, mode);
    stand_ins.set_removable(lock, true);
    EXPECT_EQ(result.outcome, CommitOutcome::stale_lock) << static_cast<int>(mode);
    EXPECT_EQ(result.stale_lock.filename(), lock.filename());
    EXPECT_TRUE(std::filesystem::equivalent(result.stale_lock.parent_path(), folder));
    EXPECT_EQ(stand_ins.sleeps() - sleeps_before, 0);
    EXPECT_EQ(read_text(lock), "half a report");
    if (mode != CommitMode::create) {
      EXPECT_EQ(read_text(report), "old\n");
    }
  }
}
