/*
 * Checks the reading of two matrices from text, the messages for failed input and the
 * single-precision product. Text reaches read_matrices through a CharSource, which hands it over
 * whole, in small pieces or from a refill function that makes it up as it goes. The result carries
 * an outcome, a line for bad items, and the matrices A and B. The products are compared exactly,
 * with no tolerance, because the order and rounding of each step are part of what is tested.
 */
#include "matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <utility>

#include "pieces.h"
#include "read_cases.h"

namespace {

using namespace std::string_literals;

// The source points into text without owning it, so the reading is finished here, while the
// caller's string still exists.
MatrixInput read_text(const std::string& text) {
  CharSource source = memory_source(text.data(), text.data() + text.size());
  return read_matrices(source);
}

class ReadMatrices : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadMatrices, GivesOutcomeAndLine) {
  const ReadCase& c = GetParam();
  const MatrixInput input = read_text(c.text);
  EXPECT_EQ(input.outcome, c.outcome);
  // The line is compared for a bad item only; for other outcomes the table's bad_line is not
  // checked.
  if (c.outcome == InputOutcome::bad_item) {
    EXPECT_EQ(input.bad_line, c.bad_line);
  }
}

// With pieces this small, numbers and line ends fall across refills, so a reader that lost its
// state between two pieces would differ from the table.
TEST_P(ReadMatrices, SameInPiecesOfAnySize) {
  const ReadCase& c = GetParam();
  for (std::size_t size : {1, 2, 3, 7}) {
    Pieces pieces;
    CharSource source = pieces_source(c.text, size, pieces);
    const MatrixInput input = read_matrices(source);
    EXPECT_EQ(input.outcome, c.outcome) << size;
    if (c.outcome == InputOutcome::bad_item) {
      EXPECT_EQ(input.bad_line, c.bad_line) << size;
    }
  }
}

// The prefix makes this suite Table/ReadMatrices, so the plain tests below can use the name
// ReadMatrices without sharing its fixture.
INSTANTIATE_TEST_SUITE_P(Table, ReadMatrices, testing::ValuesIn(read_cases()));

TEST(ReadMatrices, FillsCountsAndEntries) {
  const MatrixInput input = read_text("2 3\n1 2 3\n4 5 6\n3 2\n1 0\n0 1\n1 1\n");
  ASSERT_EQ(input.outcome, InputOutcome::success);
  const Matrix& A = input.A;
  const Matrix& B = input.B;
  EXPECT_EQ(A.rows, 2);
  EXPECT_EQ(A.columns, 3);
  EXPECT_EQ(B.rows, 3);
  EXPECT_EQ(B.columns, 2);
  // The row comes first in the index: the second line of A, 4 5 6, puts 6 at [1][2].
  EXPECT_EQ(A.entries[1][2], 6.0f);
  EXPECT_EQ(B.entries[2][0], 1.0f);
  EXPECT_EQ(B.entries[0][1], 0.0f);
}

// A count stops at the first character that cannot belong to a whole number. From "3.5" the count
// takes 3, and ".5" stays as the first of the three entries, before 2 and 3.
TEST(ReadMatrices, CountWithFractionLeavesItForTheFirstEntry) {
  const MatrixInput input = read_text("1 3.5 2 3\n3 1\n1\n1\n1\n");
  ASSERT_EQ(input.outcome, InputOutcome::success);
  const Matrix& A = input.A;
  EXPECT_EQ(A.columns, 3);
  EXPECT_EQ(A.entries[0][0], 0.5f);
  EXPECT_EQ(A.entries[0][1], 2.0f);
  EXPECT_EQ(A.entries[0][2], 3.0f);
}

TEST(ReadMatrices, TwentyByTwentyIsAccepted) {
  std::string text = "20 20\n";
  for (int k = 0; k < 400; ++k) text += std::to_string(k) + " ";
  text += "\n20 20\n";
  for (int k = 0; k < 400; ++k) text += "-1.25 ";
  const MatrixInput input = read_text(text);
  ASSERT_EQ(input.outcome, InputOutcome::success);
  // Entries fill row by row, so the last one is number 19 * 20 + 19 = 399.
  EXPECT_EQ(input.A.entries[19][19], 399.0f);
  EXPECT_EQ(input.B.entries[19][19], -1.25f);
}

// Reading stops at the verdict: what follows is never asked for.
TEST(ReadMatrices, ReadsNoFurtherThanTheVerdict) {
  // The second case ends at B's counts: A has 3 columns and B only 2 rows, so no entry of B is
  // needed for the verdict.
  const std::pair<std::string, InputOutcome> cases[] = {
      {"", InputOutcome::no_counts},
      {"2 3\n1 2 3\n4 5 6\n2 3", InputOutcome::not_multipliable},
      {"1 1 5 1 1 6", InputOutcome::success}};
  for (const auto& [text, outcome] : cases) {
    // The x touches the last number and ends it. The reader may look at the x but must not take
    // it, so next has to rest exactly there.
    const std::string endless = text + "x " + std::string(1000, '7');
    CharSource source = memory_source(endless.data(), endless.data() + endless.size());
    EXPECT_EQ(read_matrices(source).outcome, outcome) << text;
    EXPECT_EQ(source.next, endless.data() + text.size()) << text;
  }
}

// More line ends than a 32-bit count holds, then a bad entry.
struct LineEnds {
  std::string chunk;
  std::int64_t chunks_left;
  bool sent_tail;
};

// Each true return sets next and end to a fresh, non-empty range; false means the end of the
// input. The same chunk is handed out again and again, so billions of line ends need only one
// chunk of memory, which must stay in place while the source is read.
bool refill_line_ends(CharSource& source) {
  auto& ends = *static_cast<LineEnds*>(source.context);
  if (ends.chunks_left > 0) {
    --ends.chunks_left;
    source.next = ends.chunk.data();
    source.end = ends.chunk.data() + ends.chunk.size();
    return true;
  }
  if (ends.sent_tail) return false;
  ends.sent_tail = true;
  static const char tail[] = "x";
  source.next = tail;
  source.end = tail + 1;
  return true;
}

TEST(ReadMatrices, LineNumbersPastTwoToTheThirtyOne) {
  const std::string head = "1 1\n";
  // 2^31 >> 20 is 2048, and one more makes 2049 chunks of 2^20 line ends each.
  LineEnds ends{std::string(1 << 20, '\n'), (std::int64_t{1} << 31 >> 20) + 1, false};
  CharSource source = memory_source(head.data(), head.data() + head.size());
  // Only the refill is replaced, so the head is still read first and the chunks follow once it is
  // used up.
  source.refill = refill_line_ends;
  source.context = &ends;
  const MatrixInput input = read_matrices(source);
  EXPECT_EQ(input.outcome, InputOutcome::bad_item);
  // One line end in the head and 2049 * 2^20 in the chunks come before the x, which therefore
  // stands on the line numbered one higher.
  EXPECT_EQ(input.bad_line, (std::int64_t{1} << 31) + (1 << 20) + 2);
  EXPECT_EQ(input_failure_message(InputOutcome::bad_item, input.bad_line, "MATICE.TXT"),
            "V subore MATICE.TXT je chybny alebo chybajuci udaj na riadku 2148532226.\n");
}

TEST(InputFailureMessage, UnopenedUnreadAndCountlessFilesShareOne) {
  for (const InputOutcome outcome :
       {InputOutcome::cannot_open, InputOutcome::cannot_read, InputOutcome::no_counts}) {
    EXPECT_EQ(input_failure_message(outcome, 0, "MATICE.TXT"),
              "Subor MATICE.TXT sa nepodarilo otvorit.\n");
  }
}

TEST(InputFailureMessage, NamesTheLine) {
  EXPECT_EQ(input_failure_message(InputOutcome::bad_item, 7, "MATICE.TXT"),
            "V subore MATICE.TXT je chybny alebo chybajuci udaj na riadku 7.\n");
  // This message has no file name, no line number and, unlike the others, no line end.
  EXPECT_EQ(input_failure_message(InputOutcome::not_multipliable, 0, "MATICE.TXT"),
            "Matice sa nedaju nasobit!");
}

// Multiplies a row by a column, so the single entry of C is the sum of n products. Both arrays
// must hold at least n values.
float product_1x1(const float a_row[], const float b_column[], int n) {
  Matrix A{1, n, {}}, B{n, 1, {}}, C{};
  for (int k = 0; k < n; ++k) {
    A.entries[0][k] = a_row[k];
    B.entries[k][0] = b_column[k];
  }
  C = multiply(A, B);
  return C.entries[0][0];
}

TEST(Multiply, Example) {
  Matrix A{2, 3, {{1, 2, 3}, {4, 5, 6}}}, B{3, 2, {{1, 0}, {0, 1}, {1, 1}}}, C{};
  C = multiply(A, B);
  EXPECT_EQ(C.rows, 2);
  EXPECT_EQ(C.columns, 2);
  // Row 1 2 3 times column 1 0 1: 1 + 0 + 3 = 4.
  EXPECT_EQ(C.entries[0][0], 4.0f);
  EXPECT_EQ(C.entries[0][1], 5.0f);
  EXPECT_EQ(C.entries[1][0], 10.0f);
  EXPECT_EQ(C.entries[1][1], 11.0f);
}

// C has A's rows and B's columns.
TEST(Multiply, MoreRowsThanColumnsAndTheOtherWayRound) {
  const Matrix tall{3, 1, {{1}, {2}, {3}}}, wide{1, 2, {{4, -5}}};
  Matrix C = multiply(tall, wide);
  EXPECT_EQ(C.rows, 3);
  EXPECT_EQ(C.columns, 2);
  const float expected[3][2] = {{4, -5}, {8, -10}, {12, -15}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j) EXPECT_EQ(C.entries[i][j], expected[i][j]) << i << "," << j;

  // C is used again after a 3 x 2 result, so its counts must shrink as well; the entry is 4 + 10 +
  // 18 = 32.
  const Matrix row{1, 3, {{1, 2, 3}}}, column{3, 1, {{4}, {5}, {6}}};
  C = multiply(row, column);
  EXPECT_EQ(C.rows, 1);
  EXPECT_EQ(C.columns, 1);
  EXPECT_EQ(C.entries[0][0], 32.0f);
}

TEST(Multiply, RoundsEveryStepInSinglePrecision) {
  const float two24 = 16777216.0f;
  const float ones[] = {1, 1, 1};
  // 2^24 + 1 has no float of its own and rounds back to 2^24, so the sum ends at 0. A wider sum,
  // or another order of adding, could give 1.
  const float cancel[] = {two24, 1, -two24};
  EXPECT_EQ(product_1x1(cancel, ones, 3), 0.0f);

  // (2^12 + 1)^2 = 2^24 + 2^13 + 1 must round before it is added; a fused
  // multiply-add or a wider sum would leave 1.
  const float a[] = {-(two24 + 8192.0f), 4097.0f};
  // 4097 * 4097 is 16785409, halfway between two floats; it rounds to the even one, 16785408, and
  // cancels the first product.
  const float b[] = {1.0f, 4097.0f};
  EXPECT_EQ(product_1x1(a, b, 2), 0.0f);
}

// The product is -0, and adding it to a sum that starts at +0 gives +0. Since -0 == 0 holds, only
// signbit can tell them apart.
TEST(Multiply, NegativeZeroProductBecomesPlusZero) {
  const float a[] = {-1.0f};
  const float b[] = {0.0f};
  const float c = product_1x1(a, b, 1);
  EXPECT_EQ(c, 0.0f);
  EXPECT_FALSE(std::signbit(c));
}

TEST(Multiply, EmptyInnerDimensionGivesZeros) {
  Matrix A{2, 0, {}}, B{0, 3, {}}, C;
  // Bytes of 0xFF make each float a NaN, which equals nothing, so an entry left unwritten would
  // fail below.
  std::memset(&C, 0xFF, sizeof C);
  C = multiply(A, B);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(C.entries[i][j], 0.0f);
      EXPECT_FALSE(std::signbit(C.entries[i][j]));
    }
}

// An independent single-precision computation: every step goes through a
// volatile float, so nothing can be fused or kept wider.
TEST(Multiply, TwentyByTwentyMatchesStepByStepRounding) {
  std::mt19937 random(12345);
  std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
  Matrix A{20, 20, {}}, B{20, 20, {}}, C;
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 20; ++j) {
      // Dividing by 7 and scaling by 3.3 tend to fill the low bits, so that products and sums
      // really have to round.
      A.entries[i][j] = value(random) / 7.0f;
      B.entries[i][j] = value(random) * 3.3f;
    }
  C = multiply(A, B);
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 20; ++j) {
      volatile float sum = 0.0f;
      for (int k = 0; k < 20; ++k) {
        volatile float product = A.entries[i][k] * B.entries[k][j];
        // The sum runs from k = 0 upwards; another order could round differently and break the
        // exact comparison.
        sum = sum + product;
      }
      EXPECT_EQ(C.entries[i][j], sum) << i << "," << j;
    }
}

}  // namespace
