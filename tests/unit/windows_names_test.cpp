// The names that Windows takes for a file: plain text work, tested on every
// system.
#include "platform/windows_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WindowsFileName, DevicesAndForbiddenCharactersAreNoFiles) {
  // Letter case and an extension do not hide a device, nor do spaces or dots before it;
  // superscript one and three count as port digits.
  for (const wchar_t* name :
       {L"nul",       L"NUL.txt",  L"aux.txt",   L"Com1.txt",   L"com0",    L"lpt9.txt",
        L"con .txt",  L"prn..txt", L"nul. .txt", L"conin$.txt", L"CONOUT$", L"com\u00B9.txt",
        L"LPT\u00B3", L"a:b.txt",  L"a|b.txt",   L"a?.txt",     L"a*.txt",  L"a<b",
        L"a>b",       L"a\"b",     L"a\tb"}) {
    // A wide string has no plain stream output here, so PrintToString makes it printable.
    EXPECT_FALSE(is_windows_file_name(name)) << testing::PrintToString(std::wstring(name));
  }
  // Near misses: two digits, no digit, a device only as extension, an accent instead of a
  // superscript digit.
  for (const wchar_t* name : {L"nula.txt", L"com10.txt", L"lpt.txt", L"console.txt", L"x.nul",
                              L"com\u00B4.txt", L"\u010Do.txt", L"VYSLEDOK.TXT"}) {
    EXPECT_TRUE(is_windows_file_name(name)) << testing::PrintToString(std::wstring(name));
  }
}

}  // namespace
