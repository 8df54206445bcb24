// The lock file's name: one for every spelling of a report's name that a
// case-blind file system takes for one, derived alike on both systems.
#include "platform/lock_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

TEST(LockName, IsOneForEverySpellingThatDiffersInCaseAndTheSameOnBothSystems) {
  // The names that a case-blind file system takes for one, in ASCII and in
  // the Slovak letters, as UTF-8 on Linux and UTF-16 on Windows.
  const std::vector<std::vector<const char*>> same = {
      {"VYSLEDOK.TXT", "vysledok.txt", "Vysledok.Txt"},
      {u8"ŠKOLA.txt", u8"škola.TXT", u8"Škola.txt"},
      {u8"ÁÄČĎÉÍĹĽŇÓÔŔŠŤÚÝŽ.txt", u8"áäčďéíĺľňóôŕšťúýž.TXT"},
      {u8"ŸÀÞ.txt", u8"ÿàþ.txt"},
  };
  std::vector<std::string> names;
  for (const auto& spellings : same) {
    const std::string first = lock_name_for(fs::u8path(spellings.front()));
    EXPECT_TRUE(is_lock_name(first)) << first;
    for (const char* spelling : spellings) {
      EXPECT_EQ(lock_name_for(fs::u8path(spelling)), first) << spelling;
    }
    names.push_back(first);
  }
  // Letters that only look alike, or differ in more than case, are others.
  for (const char* other : {"VYSLEDOK.TX", "VYSLEDOK.TXT ", u8"SKOLA.txt", u8"×.txt", u8"÷.txt",
                            u8"ĸ.txt", "novy.txt"}) {
    names.push_back(lock_name_for(fs::u8path(other)));
  }
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
  // Both systems must derive the very same name, since runs on both may
  // write one share: FNV-1a of "VYSLEDOK.TXT" in UTF-16 units.
  std::uint32_t key = 2166136261u;
  for (const char c : std::string("VYSLEDOK.TXT"))
    key = (key ^ static_cast<unsigned char>(c)) * 16777619u;
  EXPECT_EQ(names.front(), lock_name_with(key));
}

// The name that the header's rule gives for these UTF-16 units, already
// folded: FNV-1a over them.
std::string lock_name_of_units(const std::vector<std::uint32_t>& units) {
  std::uint32_t key = 2166136261u;
  for (const std::uint32_t unit : units) key = (key ^ unit) * 16777619u;
  return lock_name_with(key);
}

// The UTF-8 text of a letter below U+0800.
std::string utf8(char32_t letter) {
  if (letter < 0x80) return std::string(1, static_cast<char>(letter));
  return {static_cast<char>(0xC0 | (letter >> 6)), static_cast<char>(0x80 | (letter & 0x3F))};
}

TEST(LockName, FoldsEveryPairOfTheRangesItClaims) {
  // Every ASCII letter, every Latin-1 pair (ÿ's capital is Ÿ in Latin
  // Extended-A) and every Latin Extended-A pair, the last ones included.
  std::vector<std::pair<char32_t, char32_t>> pairs;
  for (char32_t small = U'a'; small <= U'z'; ++small) pairs.emplace_back(small - 32, small);
  for (char32_t small = 0xE0; small <= 0xFE; ++small) {
    if (small != 0xF7) pairs.emplace_back(small - 32, small);
  }
  pairs.emplace_back(0x178, 0xFF);
  for (char32_t capital = 0x100; capital <= 0x136; capital += 2)
    pairs.emplace_back(capital, capital + 1);
  for (char32_t capital = 0x14A; capital <= 0x176; capital += 2)
    pairs.emplace_back(capital, capital + 1);
  for (char32_t capital = 0x139; capital <= 0x147; capital += 2)
    pairs.emplace_back(capital, capital + 1);
  for (char32_t capital = 0x179; capital <= 0x17D; capital += 2)
    pairs.emplace_back(capital, capital + 1);
  EXPECT_EQ(pairs.size(), 26u + 30u + 1u + 28u + 23u + 8u + 3u);
  for (const auto& [capital, small] : pairs) {
    const std::string expected = lock_name_of_units({capital, '.', 'T', 'X', 'T'});
    EXPECT_EQ(lock_name_for(fs::u8path(utf8(small) + ".txt")), expected) << std::hex << small;
    EXPECT_EQ(lock_name_for(fs::u8path(utf8(capital) + ".TXT")), expected) << std::hex << capital;
  }
  // Letters outside the pairs stand for themselves: kra, the n after an
  // apostrophe, the long s, and the multiplication and division signs.
  for (const char32_t alone :
       {char32_t{0x138}, char32_t{0x149}, char32_t{0x17F}, char32_t{0xD7}, char32_t{0xF7}}) {
    EXPECT_EQ(lock_name_for(fs::u8path(utf8(alone) + ".txt")),
              lock_name_of_units({alone, '.', 'T', 'X', 'T'}))
        << std::hex << alone;
  }
}

TEST(LockName, ALetterPastTheBasicPlaneIsHashedAsItsUtf16Pair) {
  // U+1D49C, a mathematical script capital A, as Windows holds it.
  EXPECT_EQ(lock_name_for(fs::u8path("\xF0\x9D\x92\x9C.txt")),
            lock_name_of_units({0xD835, 0xDC9C, '.', 'T', 'X', 'T'}));
}

#ifndef _WIN32
TEST(LockName, BytesThatAreNoUtf8StandForThemselvesOnLinux) {
  // A lead byte without its continuation, a lone continuation byte and the
  // overlong leads C0 and C1 are each a unit of their own (0xDC00 and the
  // byte, a lone low surrogate), never the letter they resemble.
  struct Case {
    const char* name;
    std::vector<std::uint32_t> units;
  };
  for (const Case& c : {Case{"\xC3"
                             "a.txt",
                             {0xDCC3, 'A', '.', 'T', 'X', 'T'}},
                        Case{"\x81.txt", {0xDC81, '.', 'T', 'X', 'T'}},
                        Case{"\xC0\x81.txt", {0xDCC0, 0xDC81, '.', 'T', 'X', 'T'}},
                        Case{"\xC1\x81.txt", {0xDCC1, 0xDC81, '.', 'T', 'X', 'T'}}}) {
    EXPECT_EQ(lock_name_for(c.name), lock_name_of_units(c.units)) << c.name;
  }
  EXPECT_NE(lock_name_for("\xC3"
                          "a.txt"),
            lock_name_for(fs::u8path("\xC3\x81.txt")));
  EXPECT_NE(lock_name_for("\xC1\x81.txt"), lock_name_for("A.txt"));
}
#endif

}  // namespace
