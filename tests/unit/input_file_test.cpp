#include "input_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "read_cases.h"
#include "temp_folder.h"

namespace {

using LoadMatrices = TempFolder;

TEST_F(LoadMatrices, AFolderOrAMissingFileCannotBeOpened) {
  // A folder opens on some systems and then fails to be read.
  const InputOutcome from_folder = load_matrices(folder).outcome;
  EXPECT_TRUE(from_folder == InputOutcome::cannot_open || from_folder == InputOutcome::cannot_read)
      << static_cast<int>(from_folder);
  EXPECT_EQ(load_matrices(folder / "missing").outcome, InputOutcome::cannot_open);
}

TEST_F(LoadMatrices, ReadsTheFileThroughItsBufferToTheEnd) {
  const std::filesystem::path file = folder / "MATICE.TXT";
  {
    // Past the first buffer's end, in text mode: A is 20 x 20.
    std::ofstream out(file);
    out << "20 20\n";
    for (int k = 0; k < 400; ++k) out << std::string(100, ' ') << k << "\n";
    out << "20 1\n";
    for (int k = 0; k < 20; ++k) out << "0.5\n";
  }
  const MatrixInput input = load_matrices(file);
  EXPECT_EQ(input.outcome, InputOutcome::success);
  EXPECT_EQ(input.A.entries[19][19], 399.0f);
  EXPECT_EQ(input.B.columns, 1);
}

// Each of the reader's cases as a file that a Windows editor saves: UTF-8
// with a byte-order mark, and UTF-16 in either byte order (each byte of the
// case one code unit). Read from the file, each gives what its text gives.
TEST_F(LoadMatrices, EachEncodingWithAByteOrderMarkReadsAsItsText) {
  struct Encoding {
    const char* name;
    std::string mark;
    int unit_bytes;  // 1, or 2 for UTF-16
    bool little;
  };
  const Encoding encodings[] = {{"plain", "", 1, false},
                                {"UTF-8", "\xEF\xBB\xBF", 1, false},
                                {"UTF-16 LE", "\xFF\xFE", 2, true},
                                {"UTF-16 BE", "\xFE\xFF", 2, false}};
  const std::filesystem::path file = folder / "MATICE.TXT";
  for (const Encoding& encoding : encodings) {
    for (const ReadCase& c : read_cases()) {
      // A mark at the start of a plain case is the file's own mark.
      if (encoding.mark.empty() && c.text.rfind("\xEF\xBB\xBF", 0) == 0) continue;
      std::string bytes = encoding.mark;
      for (const char byte : c.text) {
        if (encoding.unit_bytes == 1) {
          bytes += byte;
        } else if (encoding.little) {
          bytes += {byte, '\0'};
        } else {
          bytes += {'\0', byte};
        }
      }
      {
        std::ofstream out(file, std::ios::binary);
        out << bytes;
      }
      const MatrixInput input = load_matrices(file);
      // A Ctrl+Z ends a text file on Windows; no case holds one.
      EXPECT_EQ(input.outcome, c.outcome) << encoding.name << " " << testing::PrintToString(c.text);
      if (c.outcome == InputOutcome::bad_item) {
        EXPECT_EQ(input.bad_line, c.bad_line)
            << encoding.name << " " << testing::PrintToString(c.text);
      }
    }
  }
}

TEST_F(LoadMatrices, AUtf16LetterAboveAsciiIsABadEntryNeverItsLowByte) {
  // U+0131 has the low byte of '1', U+2009 (a thin space) that of a tab.
  struct Case {
    std::u16string text;
    const char* shows;
  };
  const Case cases[] = {{u"1 2\n5 \u0131\n2 1\n1\n1\n", "a dotless i as the entry"},
                        {u"1 2\n5\u20097\n2 1\n1\n1\n", "a thin space between two digits"}};
  const std::filesystem::path file = folder / "MATICE.TXT";
  for (const Case& c : cases) {
    for (const bool little : {true, false}) {
      std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
      for (const char16_t unit : c.text) {
        const char low = static_cast<char>(unit & 0xFF);
        const char high = static_cast<char>(unit >> 8);
        bytes += little ? std::string{low, high} : std::string{high, low};
      }
      {
        std::ofstream out(file, std::ios::binary);
        out << bytes;
      }
      const MatrixInput input = load_matrices(file);
      EXPECT_EQ(input.outcome, InputOutcome::bad_item) << c.shows << little;
      EXPECT_EQ(input.bad_line, 2) << c.shows << little;
    }
  }
}

TEST_F(LoadMatrices, AUtf16FileReadsPastItsFirstBufferAndAnOddLastByte) {
  const std::filesystem::path file = folder / "MATICE.TXT";
  std::string text = "20 20\n";
  for (int k = 0; k < 400; ++k) text += std::string(100, ' ') + std::to_string(k) + "\n";
  text += "20 1\n";
  for (int k = 0; k < 20; ++k) text += "0.5\n";
  std::string bytes = "\xFF\xFE";
  for (const char byte : text) bytes += {byte, '\0'};
  bytes += 'x';  // half a code unit at the end
  {
    std::ofstream out(file, std::ios::binary);
    out << bytes;
  }
  ASSERT_GT(bytes.size(), std::size_t{1} << 16);
  const MatrixInput input = load_matrices(file);
  EXPECT_EQ(input.outcome, InputOutcome::success);
  EXPECT_EQ(input.A.entries[19][19], 399.0f);
  EXPECT_EQ(input.B.entries[19][0], 0.5f);
}

}  // namespace
