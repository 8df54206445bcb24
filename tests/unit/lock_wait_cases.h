// How long another run holds the lock, in polls, and what the waiting run
// must have told the user by then: the same on both systems.
#pragma once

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
