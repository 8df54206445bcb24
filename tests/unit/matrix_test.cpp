#include "matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>

namespace {

using namespace std::string_literals;

struct ReadCase {
  std::string text;
  InputOutcome outcome;
  int bad_line;  // checked for bad_item only
};

std::ostream& operator<<(std::ostream& os, const ReadCase& c) { return os << testing::PrintToString(c.text); }

class ReadMatrices : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadMatrices, GivesOutcomeAndLine) {
  const ReadCase& c = GetParam();
  std::istringstream in(c.text);
  Matrix A, B;
  int m = 0, n = 0, r = 0, s = 0, bad_line = 0;
  EXPECT_EQ(read_matrices(in, A, m, n, B, r, s, bad_line), c.outcome);
  if (c.outcome == InputOutcome::bad_item) {
    EXPECT_EQ(bad_line, c.bad_line);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadMatrices,
    testing::Values(
        ReadCase{"2 3\n1 2 3\n4 5 6\n3 2\n1 0\n0 1\n1 1\n", InputOutcome::success, 0},
        ReadCase{"2 3 1 2 3 4 5 6 3 2 1 0 0 1 1 1", InputOutcome::success, 0},
        ReadCase{"2 3\r\n1 2 3\r\n4 5 6\r\n3 2\r\n1 0\r\n0 1\r\n1 1\r\n", InputOutcome::success,
                 0},
        ReadCase{"1 1\n2\n1 1\n3\nanything after B", InputOutcome::success, 0},
        ReadCase{"0 0\n0 0", InputOutcome::success, 0},
        ReadCase{"-1 -2\n-2 5", InputOutcome::success, 0},
        ReadCase{"", InputOutcome::cannot_open, 0},
        ReadCase{"   \n\n", InputOutcome::cannot_open, 0},
        ReadCase{"abc 2 3", InputOutcome::cannot_open, 0},
        ReadCase{"2", InputOutcome::cannot_open, 0},
        ReadCase{"2 x", InputOutcome::cannot_open, 0},
        ReadCase{"\xEF\xBB\xBF" "1 1\n1\n1 1\n1\n", InputOutcome::cannot_open, 0},
        ReadCase{"99999999999 1", InputOutcome::cannot_open, 0},
        ReadCase{"2 3\n1 2 3\n4 5 6\n2 3\n1 2 3\n4 5 6\n", InputOutcome::not_multipliable, 0},
        ReadCase{"2 3\n1 2 3\n4 5 6\n2 3\n", InputOutcome::not_multipliable, 0},
        ReadCase{"21 1", InputOutcome::too_large, 0},
        ReadCase{"1 21", InputOutcome::too_large, 0},
        ReadCase{"1 2\n1 2\n2 21\n", InputOutcome::too_large, 0},
        ReadCase{"1 2\n1 2\n3 21\n", InputOutcome::not_multipliable, 0},
        ReadCase{"2 2\n1 x\n", InputOutcome::bad_item, 2},
        ReadCase{"2 2\n1 2\n3\n\n\n", InputOutcome::bad_item, 3},
        ReadCase{"2 2", InputOutcome::bad_item, 1},
        ReadCase{"0 0", InputOutcome::bad_item, 1},
        ReadCase{"1 1\n1e39\n1 1\n1", InputOutcome::bad_item, 2},
        ReadCase{"1 1\n-1e39\n1 1\n1", InputOutcome::bad_item, 2},
        ReadCase{"1 1\nnan\n1 1\n1", InputOutcome::bad_item, 2},
        ReadCase{"1 1\n1\n\n1 q\n1", InputOutcome::bad_item, 4},
        ReadCase{"1 1\n1\n1 99999999999\n1", InputOutcome::bad_item, 3},
        ReadCase{"1 1\n1\n1 1\n", InputOutcome::bad_item, 3},
        ReadCase{"1 2\n1 2\n2 1\n5\n\nx6\n", InputOutcome::bad_item, 6},
        ReadCase{"1 1\n1e\n1 1\n1", InputOutcome::bad_item, 2},
        ReadCase{"1 1\n1\0 1 1 1"s, InputOutcome::bad_item, 2}));

TEST(ReadMatrices, FillsCountsAndEntries) {
  std::istringstream in("2 3\n1 2 3\n4 5 6\n3 2\n1 0\n0 1\n1 1\n");
  Matrix A, B;
  int m = 0, n = 0, r = 0, s = 0, bad_line = 0;
  ASSERT_EQ(read_matrices(in, A, m, n, B, r, s, bad_line), InputOutcome::success);
  EXPECT_EQ(m, 2);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(r, 3);
  EXPECT_EQ(s, 2);
  EXPECT_EQ(A[1][2], 6.0f);
  EXPECT_EQ(B[2][0], 1.0f);
  EXPECT_EQ(B[0][1], 0.0f);
}

TEST(ReadMatrices, CountWithFractionLeavesItForTheFirstEntry) {
  std::istringstream in("1 3.5 2 3\n3 1\n1\n1\n1\n");
  Matrix A, B;
  int m = 0, n = 0, r = 0, s = 0, bad_line = 0;
  ASSERT_EQ(read_matrices(in, A, m, n, B, r, s, bad_line), InputOutcome::success);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(A[0][0], 0.5f);
  EXPECT_EQ(A[0][1], 2.0f);
  EXPECT_EQ(A[0][2], 3.0f);
}

TEST(ReadMatrices, TwentyByTwentyIsAccepted) {
  std::string text = "20 20\n";
  for (int k = 0; k < 400; ++k) text += std::to_string(k) + " ";
  text += "\n20 20\n";
  for (int k = 0; k < 400; ++k) text += "-1.25 ";
  std::istringstream in(text);
  Matrix A, B;
  int m = 0, n = 0, r = 0, s = 0, bad_line = 0;
  ASSERT_EQ(read_matrices(in, A, m, n, B, r, s, bad_line), InputOutcome::success);
  EXPECT_EQ(A[19][19], 399.0f);
  EXPECT_EQ(B[19][19], -1.25f);
}

TEST(InputFailureMessage, NamesTheLine) {
  EXPECT_EQ(input_failure_message(InputOutcome::bad_item, 7),
            "V subore MATICE.TXT je chybny alebo chybajuci udaj na riadku 7.\n");
  EXPECT_EQ(input_failure_message(InputOutcome::not_multipliable, 0), "Matice sa nedaju nasobit!");
}

float product_1x1(const float a_row[], const float b_column[], int n) {
  Matrix A{}, B{}, C{};
  for (int k = 0; k < n; ++k) {
    A[0][k] = a_row[k];
    B[k][0] = b_column[k];
  }
  multiply(A, 1, n, B, 1, C);
  return C[0][0];
}

TEST(Multiply, Example) {
  Matrix A{{1, 2, 3}, {4, 5, 6}}, B{{1, 0}, {0, 1}, {1, 1}}, C{};
  multiply(A, 2, 3, B, 2, C);
  EXPECT_EQ(C[0][0], 4.0f);
  EXPECT_EQ(C[0][1], 5.0f);
  EXPECT_EQ(C[1][0], 10.0f);
  EXPECT_EQ(C[1][1], 11.0f);
}

TEST(Multiply, RoundsEveryStepInSinglePrecision) {
  const float two24 = 16777216.0f;
  const float ones[] = {1, 1, 1};
  const float cancel[] = {two24, 1, -two24};
  EXPECT_EQ(product_1x1(cancel, ones, 3), 0.0f);

  // (2^12 + 1)^2 = 2^24 + 2^13 + 1 must round before it is added; a fused
  // multiply-add or a wider sum would leave 1.
  const float a[] = {-(two24 + 8192.0f), 4097.0f};
  const float b[] = {1.0f, 4097.0f};
  EXPECT_EQ(product_1x1(a, b, 2), 0.0f);
}

TEST(Multiply, NegativeZeroProductBecomesPlusZero) {
  const float a[] = {-1.0f};
  const float b[] = {0.0f};
  const float c = product_1x1(a, b, 1);
  EXPECT_EQ(c, 0.0f);
  EXPECT_FALSE(std::signbit(c));
}

TEST(Multiply, EmptyInnerDimensionGivesZeros) {
  Matrix A{}, B{}, C;
  std::memset(C, 0xFF, sizeof C);
  multiply(A, 2, 0, B, 3, C);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(C[i][j], 0.0f);
      EXPECT_FALSE(std::signbit(C[i][j]));
    }
}

// An independent single-precision computation: every step goes through a
// volatile float, so nothing can be fused or kept wider.
TEST(Multiply, TwentyByTwentyMatchesStepByStepRounding) {
  std::mt19937 random(12345);
  std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
  Matrix A, B, C;
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 20; ++j) {
      A[i][j] = value(random) / 7.0f;
      B[i][j] = value(random) * 3.3f;
    }
  multiply(A, 20, 20, B, 20, C);
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 20; ++j) {
      volatile float sum = 0.0f;
      for (int k = 0; k < 20; ++k) {
        volatile float product = A[i][k] * B[k][j];
        sum = sum + product;
      }
      EXPECT_EQ(C[i][j], sum) << i << "," << j;
    }
}

}  // namespace
