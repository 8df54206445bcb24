// The answers typed at a Windows console, through the table of system calls:
// real Windows hands letters outside ASCII from the console's byte interface
// as NUL under code page 65001, so typed text must come through ReadConsoleW.
// Each test runs in a process of its own, so the input starts unread.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/system_calls_win32.h"

namespace {

int byte_reads = 0;

TEST(WindowsConsoleInput, TypedLettersComeThroughTheConsolesOwnInterface) {
  system_calls.GetConsoleMode = [](HANDLE, LPDWORD mode) -> BOOL {
    *mode = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
    return TRUE;
  };
  system_calls.GetConsoleCP = []() -> UINT { return CP_UTF8; };
  system_calls.ReadConsoleW = [](HANDLE, LPVOID buffer, DWORD size, LPDWORD got) -> BOOL {
    static bool typed = false;
    const wchar_t text[] = L"3\r\n\u0161kola\r\n";  // 3, then škola
    if (typed || size < 16) {
      *got = 0;
      return TRUE;
    }
    typed = true;
    std::memcpy(buffer, text, sizeof text - sizeof(wchar_t));
    *got = static_cast<DWORD>(sizeof text / sizeof(wchar_t) - 1);
    return TRUE;
  };
  // What real Windows does under 65001: the letter comes as NUL.
  system_calls.ReadFile = [](HANDLE, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED) -> BOOL {
    if (byte_reads++ > 0) {
      *got = 0;
      return TRUE;
    }
    const char text[] = "3\r\n\0kola\r\n";
    const DWORD length = sizeof text - 1;
    std::memcpy(buffer, text, length < size ? length : size);
    *got = length < size ? length : size;
    return TRUE;
  };
  std::string read;
  CharSource& typed = typed_input();
  for (; has_char(typed); ++typed.next) read += *typed.next;
  system_calls = real_system_calls;
  EXPECT_EQ(read, "3\r\n\xC5\xA1kola\r\n");
  EXPECT_EQ(byte_reads, 0);
}

}  // namespace
