// The wait for a lock that both systems share, fed a script of tries and a
// clock of its own: the bound of the tries made again at once, the time
// that counts for the notices, and the bounds of a pending delete and of a
// lock file that may not be read.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "platform/file_commit_system.h"

namespace {

// The tries a lock answers in turn (taken once they are used up), and what
// the wait did: its sleeps, its notices and the time they came at.
struct Script {
  std::vector<LockTry> tries;
  std::size_t next = 0;
  long long now_ms = 0;
  int sleeps = 0;
  std::vector<WaitNotice> told;
  std::vector<long long> told_at_ms;
};

Script& then(Script& script, LockTry answer, int times) {
  script.tries.insert(script.tries.end(), static_cast<std::size_t>(times), answer);
  return script;
}

LockWait wait_through(Script& script) {
  return wait_for_lock(
      [&] {
        return script.next < script.tries.size() ? script.tries[script.next++] : LockTry::taken;
      },
      [&](int milliseconds) {
        script.now_ms += milliseconds;
        ++script.sleeps;
      },
      [&] { return script.now_ms; },
      [&](WaitNotice notice) {
        script.told.push_back(notice);
        script.told_at_ms.push_back(script.now_ms);
      });
}

TEST(LockWait, TriesMadeAgainAtOnceAreBoundedAndTheBoundStartsAfreshAfterEachWait) {
  Script at_the_bound;
  then(at_the_bound, LockTry::again, tries_again_at_most);
  EXPECT_EQ(wait_through(at_the_bound), LockWait::taken);
  EXPECT_EQ(at_the_bound.sleeps, 0);

  Script past_it;
  then(past_it, LockTry::again, tries_again_at_most + 1);
  EXPECT_EQ(wait_through(past_it), LockWait::failed);
  EXPECT_EQ(past_it.next, static_cast<std::size_t>(tries_again_at_most + 1));

  Script with_a_wait_between;
  then(with_a_wait_between, LockTry::again, tries_again_at_most);
  then(with_a_wait_between, LockTry::busy, 1);
  then(with_a_wait_between, LockTry::again, tries_again_at_most);
  EXPECT_EQ(wait_through(with_a_wait_between), LockWait::taken);
  EXPECT_EQ(with_a_wait_between.sleeps, 1);
}

TEST(LockWait, APendingDeleteIsNoHoldersTimeAndEndsWithinItsBound) {
  // Almost three seconds of a pending delete, then half a second of a live
  // holder: no notice, since no other program has written for a second.
  Script pending_then_held;
  then(pending_then_held, LockTry::pending, 145);
  then(pending_then_held, LockTry::busy, 25);
  EXPECT_EQ(wait_through(pending_then_held), LockWait::taken);
  EXPECT_TRUE(pending_then_held.told.empty());
  // A holder's second, after the pending delete: told then, not before.
  Script held_longer;
  then(held_longer, LockTry::pending, 145);
  then(held_longer, LockTry::busy, 60);
  EXPECT_EQ(wait_through(held_longer), LockWait::taken);
  ASSERT_EQ(held_longer.told, std::vector<WaitNotice>{WaitNotice::waiting});
  EXPECT_GE(held_longer.told_at_ms[0], 145 * lock_poll_ms + notice_after_ms);
  // A delete that does not end: a lock file that something else holds.
  Script pending_for_good;
  then(pending_for_good, LockTry::pending, 100000);
  EXPECT_EQ(wait_through(pending_for_good), LockWait::stale);
  EXPECT_GE(pending_for_good.now_ms, pending_ms_at_most);
  EXPECT_LE(pending_for_good.now_ms, pending_ms_at_most + lock_poll_ms);
  EXPECT_TRUE(pending_for_good.told.empty());
}

TEST(LockWait, ALockFileThatMayNotBeReadIsWaitedForHalfAMinuteAndToldOf) {
  Script unreadable;
  then(unreadable, LockTry::unreadable, 100000);
  EXPECT_EQ(wait_through(unreadable), LockWait::stale);
  EXPECT_GE(unreadable.now_ms, unreadable_ms_at_most);
  EXPECT_LE(unreadable.now_ms, unreadable_ms_at_most + lock_poll_ms);
  EXPECT_EQ(unreadable.told, std::vector<WaitNotice>{WaitNotice::waiting});
  // One that becomes readable in time is taken.
  Script readable_in_time;
  then(readable_in_time, LockTry::unreadable, 100);
  EXPECT_EQ(wait_through(readable_in_time), LockWait::taken);
}

TEST(LockWait, TheSecondNoticeIsTheAdviceAndEachComesOnce) {
  Script held_long;
  then(held_long, LockTry::busy, 3000);
  EXPECT_EQ(wait_through(held_long), LockWait::taken);
  EXPECT_EQ(held_long.told,
            (std::vector<WaitNotice>{WaitNotice::waiting, WaitNotice::still_waiting}));
}

}  // namespace
