// The reader's table: texts of matrix files with the outcome and the line of
// the bad item that each must give, shared by the reader's tests and the
// input file's tests in each encoding.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "matrix.h"

struct ReadCase {
  std::string text;
  InputOutcome outcome;
  std::int64_t bad_line;  // checked for bad_item only
};

inline std::ostream& operator<<(std::ostream& os, const ReadCase& c) {
  return os << testing::PrintToString(c.text);
}

inline std::vector<ReadCase> read_cases() {
  using namespace std::string_literals;
  return {
      ReadCase{"2 3\n1 2 3\n4 5 6\n3 2\n1 0\n0 1\n1 1\n", InputOutcome::success, 0},
      ReadCase{"2 3 1 2 3 4 5 6 3 2 1 0 0 1 1 1", InputOutcome::success, 0},
      ReadCase{"2 3\r\n1 2 3\r\n4 5 6\r\n3 2\r\n1 0\r\n0 1\r\n1 1\r\n", InputOutcome::success, 0},
      ReadCase{"1 1\r\nx\r\n", InputOutcome::bad_item, 2},
      // The bytes next to the digits end an entry: the rest is an item of
      // its own. Blanks follow, so that the entry is read eight at a time.
      ReadCase{"1 2\n1:                  2\n2 1\n1\n1\n", InputOutcome::bad_item, 2},
      ReadCase{"1 2\n1/                  2\n2 1\n1\n1\n", InputOutcome::bad_item, 2},
      ReadCase{"1 2\n12.5:               2\n2 1\n1\n1\n", InputOutcome::bad_item, 2},
      // Lines ended by a lone CR, and by CR LF split between two reads.
      ReadCase{"1 1\r1\r1 1\rx\r", InputOutcome::bad_item, 4},
      ReadCase{"1 1\r\r\n\n1\r\n1 x", InputOutcome::bad_item, 5},
      ReadCase{"2\v2\f1 2\v3 4 2 1\r5\r6", InputOutcome::success, 0},
      ReadCase{"1 1\n2\n1 1\n3\nanything after B", InputOutcome::success, 0},
      ReadCase{"0 0\n0 0", InputOutcome::success, 0},
      ReadCase{"-1 -2\n-2 5", InputOutcome::success, 0}, ReadCase{"", InputOutcome::no_counts, 0},
      ReadCase{"   \n\n", InputOutcome::no_counts, 0},
      ReadCase{"abc 2 3", InputOutcome::no_counts, 0}, ReadCase{"2", InputOutcome::no_counts, 0},
      ReadCase{"2 x", InputOutcome::no_counts, 0},
      ReadCase{"\xEF\xBB\xBF"
               "1 1\n1\n1 1\n1\n",
               InputOutcome::no_counts, 0},
      ReadCase{"99999999999 1", InputOutcome::no_counts, 0},
      ReadCase{"2 3\n1 2 3\n4 5 6\n2 3\n1 2 3\n4 5 6\n", InputOutcome::not_multipliable, 0},
      ReadCase{"2 3\n1 2 3\n4 5 6\n2 3\n", InputOutcome::not_multipliable, 0},
      ReadCase{"21 1", InputOutcome::too_large, 0}, ReadCase{"1 21", InputOutcome::too_large, 0},
      ReadCase{"1 2\n1 2\n2 21\n", InputOutcome::too_large, 0},
      ReadCase{"1 2\n1 2\n3 21\n", InputOutcome::not_multipliable, 0},
      ReadCase{"2 2\n1 x\n", InputOutcome::bad_item, 2},
      ReadCase{"2 2\n1 2\n3\n\n\n", InputOutcome::bad_item, 3},
      ReadCase{"2 2", InputOutcome::bad_item, 1}, ReadCase{"0 0", InputOutcome::bad_item, 1},
      ReadCase{"1 1\n1e39\n1 1\n1", InputOutcome::bad_item, 2},
      ReadCase{"1 1\n-1e39\n1 1\n1", InputOutcome::bad_item, 2},
      ReadCase{"1 1\nnan\n1 1\n1", InputOutcome::bad_item, 2},
      ReadCase{"1 1\n1\n\n1 q\n1", InputOutcome::bad_item, 4},
      ReadCase{"1 1\n1\n1 99999999999\n1", InputOutcome::bad_item, 3},
      ReadCase{"1 1\n1\n1 1\n", InputOutcome::bad_item, 3},
      ReadCase{"1 2\n1 2\n2 1\n5\n\nx6\n", InputOutcome::bad_item, 6},
      ReadCase{"1 1\n1e\n1 1\n1", InputOutcome::bad_item, 2},
      ReadCase{"1 1\n1\0 1 1 1"s, InputOutcome::bad_item, 2}};
}
