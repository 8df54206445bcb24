// The answers typed at a Windows console, through the table of system calls:
// real Windows hands letters outside ASCII from the console's byte interface
// as NUL under code page 65001, so typed text must come through ReadConsoleW.
// Each test starts the console afresh, as a new process finds it.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/system_calls_win32.h"
#include "typed_input.h"

namespace {

int byte_reads = 0;
int console_reads = 0;
std::string written_out;

// The console as a new process finds it, and the real calls after the test.
class WindowsConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_console();
    byte_reads = 0;
    console_reads = 0;
    written_out.clear();
  }
  void TearDown() override {
    system_calls = real_system_calls;
    reset_console();
  }
};

// What goes to the standard output handle lands in written_out.
void capture_standard_output() {
  system_calls.WriteFile = [](HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                              LPOVERLAPPED at) -> BOOL {
    if (file != ::GetStdHandle(STD_OUTPUT_HANDLE)) {
      return real_system_calls.WriteFile(file, data, size, written, at);
    }
    written_out.append(static_cast<const char*>(data), size);
    *written = size;
    return TRUE;
  };
}

using WindowsConsoleInput = WindowsConsole;
using WindowsConsoleOutput = WindowsConsole;

TEST_F(WindowsConsoleInput, TypedLettersComeThroughTheConsolesOwnInterface) {
  system_calls.GetConsoleMode = [](HANDLE, LPDWORD mode) -> BOOL {
    *mode = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
    return TRUE;
  };
  system_calls.GetConsoleCP = []() -> UINT { return CP_UTF8; };
  system_calls.ReadConsoleW = [](HANDLE, LPVOID buffer, DWORD size, LPDWORD got) -> BOOL {
    const wchar_t text[] = L"3\r\n\u0161kola\r\n";  // 3, then škola
    if (console_reads++ > 0 || size < 16) {
      *got = 0;
      return TRUE;
    }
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

TEST_F(WindowsConsoleInput, CtrlZTypedAtAConsoleEndsTheName) {
  system_calls.GetConsoleMode = [](HANDLE, LPDWORD mode) -> BOOL {
    *mode = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
    return TRUE;
  };
  system_calls.ReadConsoleW = [](HANDLE, LPVOID buffer, DWORD, LPDWORD got) -> BOOL {
    // The console hands over Ctrl+Z as the character 0x1A, with the line's end.
    const wchar_t text[] = L"ab\x1A\r\n";
    std::memcpy(buffer, text, sizeof text - sizeof(wchar_t));
    *got = static_cast<DWORD>(sizeof text / sizeof(wchar_t) - 1);
    return TRUE;
  };
  const NameRead read = read_name(typed_input(), 8);
  const bool more = has_char(typed_input());
  system_calls = real_system_calls;
  EXPECT_TRUE(read.read);
  EXPECT_EQ(read.name, "ab");
  EXPECT_FALSE(more);
}

TEST_F(WindowsConsoleInput, AWholeLastCharacterThroughAPipeComesAtOnce) {
  // Under code page 65001 a read that ends on a whole character hands it
  // over at once: the next read may not come before the user answers.
  system_calls.GetConsoleMode = [](HANDLE, LPDWORD) -> BOOL { return FALSE; };
  system_calls.GetConsoleCP = []() -> UINT { return CP_UTF8; };
  system_calls.ReadFile = [](HANDLE, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED) -> BOOL {
    const char text[] = "ab\xC5\xA1";  // ab, then a two-byte letter
    const DWORD length = ++byte_reads == 1 ? sizeof text - 1 : 0;
    std::memcpy(buffer, text, length < size ? length : size);
    *got = length < size ? length : size;
    return TRUE;
  };
  CharSource& typed = typed_input();
  const bool got = has_char(typed);
  const std::string first_read(typed.next, typed.end);
  system_calls = real_system_calls;
  EXPECT_TRUE(got);
  EXPECT_EQ(first_read, "ab\xC5\xA1");
  EXPECT_EQ(byte_reads, 1);
}

TEST_F(WindowsConsoleOutput, AMessageLongerThanTheBufferGoesOutOnceWhole) {
  // No console is attached: the text goes to the standard output handle.
  capture_standard_output();
  std::string message;
  for (int k = 0; k < 5000; ++k) message += "riadok " + std::to_string(k) + "\n";
  ASSERT_GT(message.size(), std::size_t{1} << 15);
  write_console("pred\n");
  show_text(message);
  write_console("po\n");
  flush_console();
  system_calls = real_system_calls;
  std::string expected;
  for (const char c : "pred\n" + message + "po\n") {
    if (c == '\n') expected += '\r';
    expected += c;
  }
  EXPECT_EQ(written_out.size(), expected.size());
  EXPECT_TRUE(written_out == expected);
}

TEST_F(WindowsConsoleOutput, AtAConsoleTheBufferedTextComesBeforeTextShownWithItsLetters) {
  // The description waits in the program's buffer; a message for a
  // missing input goes to the console directly, and must come after it.
  system_calls.GetConsoleMode = [](HANDLE handle, LPDWORD mode) -> BOOL {
    if (handle != ::GetStdHandle(STD_OUTPUT_HANDLE)) return FALSE;
    *mode = ENABLE_PROCESSED_OUTPUT;
    return TRUE;
  };
  system_calls.WriteConsoleW = [](HANDLE, const void* text, DWORD count, LPDWORD written,
                                  LPVOID) -> BOOL {
    const auto* wide = static_cast<const wchar_t*>(text);
    for (DWORD k = 0; k < count; ++k) written_out += static_cast<char>(wide[k]);
    *written = count;
    return TRUE;
  };
  capture_standard_output();
  write_console("\nTento program nacita z textoveho suboru matice A a B\n");
  show_text("Subor MATICE.TXT sa nepodarilo otvorit.\n");
  flush_console();
  EXPECT_EQ(written_out,
            "\r\nTento program nacita z textoveho suboru matice A a B\r\n"
            "Subor MATICE.TXT sa nepodarilo otvorit.\n");
}

}  // namespace
