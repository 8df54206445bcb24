// How long another run holds the lock, in tries of a given length, and what
// the waiting run must have told the user by then: the same on both
// systems. The waits read a steady clock, which the tests replace with
// fake_now_ms, moved on by each faked sleep and each faked slow try.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/file_commit.h"

inline long long fake_now_ms = 0;

struct LockWaitCase {
  int busy_tries;
  long long try_ms;  // how long each try takes: 300 ms on a slow share
  std::vector<WaitNotice> notices;
};

// Each try is followed by a pause of 20 ms: the first line comes once a
// second has gone by, however many tries that took, and the advice once
// half a minute has.
inline std::vector<LockWaitCase> lock_wait_cases() {
  const std::vector<WaitNotice> waiting = {WaitNotice::waiting};
  const std::vector<WaitNotice> both = {WaitNotice::waiting, WaitNotice::still_waiting};
  return {{0, 0, {}},         {10, 0, {}},        {50, 0, {}},     {51, 0, waiting},
          {1500, 0, waiting}, {1501, 0, both},    {3000, 0, both}, {3, 300, {}},
          {4, 300, waiting},  {93, 300, waiting}, {94, 300, both}};
}

// Each notice came after the time it stands for: the first after about a
// second (between 0.8 and 1.5 s), the second after about half a minute
// (between 25 and 40 s).
inline void expect_told_in_time(const std::vector<WaitNotice>& notices,
                                const std::vector<long long>& told_at_ms) {
  for (std::size_t k = 0; k < notices.size(); ++k) {
    const bool first = notices[k] == WaitNotice::waiting;
    EXPECT_GE(told_at_ms[k], first ? 800 : 25000) << k;
    EXPECT_LE(told_at_ms[k], first ? 1500 : 40000) << k;
  }
}

// The notices that a waiting run told, each with the fake time it came at.
struct ToldNotices {
  std::vector<WaitNotice> notices;
  std::vector<long long> at_ms;

  std::function<void(WaitNotice)> recorder() {
    return [this](WaitNotice told) {
      notices.push_back(told);
      at_ms.push_back(fake_now_ms);
    };
  }
};

// A run that waited through c told the user what c says, each in time.
inline void expect_told_as_in(const LockWaitCase& c, const ToldNotices& told) {
  expect_told_in_time(told.notices, told.at_ms);
  EXPECT_EQ(told.notices, c.notices) << c.busy_tries << " tries of " << c.try_ms << " ms";
}
