// How long another run holds the lock, in polls, and what the waiting run
// must have told the user by then: the same on both systems.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/file_commit.h"

struct LockWaitCase {
  int busy_tries;
  std::vector<WaitNotice> notices;
};

inline std::vector<LockWaitCase> lock_wait_cases() {
  const std::vector<WaitNotice> waiting = {WaitNotice::waiting};
  const std::vector<WaitNotice> both = {WaitNotice::waiting, WaitNotice::still_waiting};
  return {{0, {}}, {10, {}}, {49, {}}, {50, waiting}, {1499, waiting}, {1500, both}, {3000, both}};
}

// Each notice came after the time it stands for, as the sleeps add up: the
// first after about a second (between 0.8 and 1.5 s), the second after
// about half a minute (between 25 and 40 s).
inline void expect_told_in_time(const std::vector<WaitNotice>& notices,
                                const std::vector<long>& told_at_ms) {
  for (std::size_t k = 0; k < notices.size(); ++k) {
    const bool first = notices[k] == WaitNotice::waiting;
    EXPECT_GE(told_at_ms[k], first ? 800 : 25000) << k;
    EXPECT_LE(told_at_ms[k], first ? 1500 : 40000) << k;
  }
}
