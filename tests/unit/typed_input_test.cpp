#include "typed_input.h"

#include <gtest/gtest.h>

#include <string>

#include "pieces.h"

namespace {

// Every case is read from the text whole and one character at a time, as a
// terminal may hand it over.
const std::size_t piece_sizes[] = {1, 1000};

// The rest of the input after a read, byte for byte.
std::string rest(CharSource& input) {
  std::string left;
  for (; has_char(input); ++input.next) left += *input.next;
  return left;
}

TEST(ReadNumber, ReadsAsTheFormattedExtractionOfAnInt) {
  struct Case {
    const char* typed;
    TypedNumber outcome;
    int value;
    const char* left;
  };
  const Case cases[] = {
      {"3\n", TypedNumber::number, 3, "\n"},
      {" \t\r\n +2x", TypedNumber::number, 2, "x"},
      {"-7 3", TypedNumber::number, -7, " 3"},
      {"0003", TypedNumber::number, 3, ""},
      {"2147483647 ", TypedNumber::number, 2147483647, " "},
      {"-2147483648 ", TypedNumber::number, -2147483647 - 1, " "},
      {"2147483648 1", TypedNumber::not_a_number, 0, " 1"},
      {"-2147483649 1", TypedNumber::not_a_number, 0, " 1"},
      {"99999999999999999999999 1", TypedNumber::not_a_number, 0, " 1"},
      {"dva 3", TypedNumber::not_a_number, 0, "dva 3"},
      {"-x", TypedNumber::not_a_number, 0, "x"},
      {"+-3", TypedNumber::not_a_number, 0, "-3"},
      {"", TypedNumber::end, 0, ""},
      {" \n ", TypedNumber::end, 0, ""},
      {"-", TypedNumber::end, 0, ""},
      {"2147483648", TypedNumber::end, 0, ""},
  };
  for (const Case& c : cases) {
    for (const std::size_t size : piece_sizes) {
      const std::string text = c.typed;
      Pieces pieces;
      CharSource input = pieces_source(text, size, pieces);
      const NumberRead read = read_number(input);
      EXPECT_EQ(read.outcome, c.outcome) << c.typed << size;
      if (c.outcome == TypedNumber::number) {
        EXPECT_EQ(read.value, c.value) << c.typed << size;
      }
      EXPECT_EQ(rest(input), c.left) << c.typed << size;
    }
  }
}

TEST(ReadNumber, SkipLineDropsTheLineWithItsEnd) {
  for (const std::size_t size : piece_sizes) {
    const std::string text = "dva 3 data\n-5\n";
    Pieces pieces;
    CharSource input = pieces_source(text, size, pieces);
    EXPECT_EQ(read_number(input).outcome, TypedNumber::not_a_number);
    skip_line(input);
    const NumberRead read = read_number(input);
    EXPECT_EQ(read.outcome, TypedNumber::number);
    EXPECT_EQ(read.value, -5);
    EXPECT_EQ(rest(input), "\n");
  }
}

TEST(ReadName, TakesUpToEightLettersNeverHalfALetter) {
  struct Case {
    const char* typed;
    const char* name;
    const char* left;
  };
  const Case cases[] = {
      {"\n  abcdefghij\n", "abcdefgh", "ij\n"},
      {"data.txt rest", "data.txt", " rest"},
      {"\xC5\xA1kola\n", "\xC5\xA1kola", "\n"},  // škola
      // ačťžýáíé and two more: eight letters of two bytes each, 16 bytes.
      {"a\xC4\x8D\xC5\xA5\xC5\xBE\xC3\xBD\xC3\xA1\xC3\xAD\xC3\xA9xy",
       "a\xC4\x8D\xC5\xA5\xC5\xBE\xC3\xBD\xC3\xA1\xC3\xAD\xC3\xA9", "xy"},
      // Three-byte and four-byte letters count once each.
      {"\xE2\x82\xAC\xF0\x9F\x98\x80"
       "abcdefg",
       "\xE2\x82\xAC\xF0\x9F\x98\x80"
       "abcdef",
       "g"},
      // Bytes that form no letter are letters of their own, and a lead byte
      // without its continuation is cut where the continuation is missing.
      {"\xFF\x80\xC3"
       "abcdefgh",
       "\xFF\x80\xC3"
       "abcde",
       "fgh"},
      // An overlong lead byte is a letter alone, and so is its continuation;
      // a lead byte followed by another lead byte is a letter alone too.
      {"\xC0\x80"
       "abcdefgh",
       "\xC0\x80"
       "abcdef",
       "gh"},
      {"\xC3\xC3"
       "abcdefgh",
       "\xC3\xC3"
       "abcdef",
       "gh"},
      {"abcdefg\xC3\xA1\xC3\xA9", "abcdefg\xC3\xA1", "\xC3\xA9"},
      {"abc\xC3", "abc\xC3", ""},
  };
  for (const Case& c : cases) {
    for (const std::size_t size : piece_sizes) {
      const std::string text = c.typed;
      Pieces pieces;
      CharSource input = pieces_source(text, size, pieces);
      const NameRead read = read_name(input, 8);
      EXPECT_TRUE(read.read) << c.typed << size;
      EXPECT_EQ(read.name, c.name) << c.typed << size;
      EXPECT_EQ(rest(input), c.left) << c.typed << size;
    }
  }
}

TEST(ReadName, FailsWhenTheInputEndsBeforeALetter) {
  for (const std::string typed : {"", "\n", " \t\r\n\v\f"}) {
    for (const std::size_t size : piece_sizes) {
      Pieces pieces;
      CharSource input = pieces_source(typed, size, pieces);
      EXPECT_FALSE(read_name(input, 8).read) << typed << size;
    }
  }
}

}  // namespace
