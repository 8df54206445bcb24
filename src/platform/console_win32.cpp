// Windows console: typed text through ReadConsoleW or the console's code
// page, text shown through WriteConsoleW, and _getch for the key wait.
#include <conio.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/console_system.h"
#include "platform/system_calls_win32.h"
#include "platform/text_mode_win32.h"

namespace {

// Standard input as UTF-8 text, a piece at a time. A console is read in
// UTF-16 (ReadConsoleW): its byte interface loses letters outside ASCII in
// some code pages, UTF-8 among them. Other input comes in the console's input
// code page; Ctrl+Z ends it, as in the runtime library's text mode.
struct InputText {
  bool started;
  bool console;
  bool ended;
  UINT code_page;
  wchar_t high_surrogate;  // the first half of a pair cut by a read
  char carried[4];         // the start of a character cut by a read
  std::size_t carried_size;
  char text[4096];
};

InputText input_text;

constexpr wchar_t ctrl_z = 0x1A;

// Text from one code page to UTF-16 and back; each returns how much it made,
// 0 for nothing or a failure. Malformed input becomes U+FFFD.
std::size_t wide_from(UINT code_page, const char* text, std::size_t count, wchar_t* out,
                      std::size_t room) {
  if (count == 0) return 0;
  const int made = ::MultiByteToWideChar(code_page, 0, text, static_cast<int>(count), out,
                                         static_cast<int>(room));
  return made > 0 ? static_cast<std::size_t>(made) : 0;
}

std::size_t narrow_from(UINT code_page, const wchar_t* wide, std::size_t count, char* out,
                        std::size_t room) {
  if (count == 0) return 0;
  const int made = ::WideCharToMultiByte(code_page, 0, wide, static_cast<int>(count), out,
                                         static_cast<int>(room), nullptr, nullptr);
  return made > 0 ? static_cast<std::size_t>(made) : 0;
}

// The length of text up to a Ctrl+Z, which ends the input.
template <typename Char>
std::size_t before_ctrl_z(const Char* text, std::size_t count, bool& ended) {
  for (std::size_t i = 0; i < count; ++i) {
    if (text[i] == ctrl_z) {
      ended = true;
      return i;
    }
  }
  return count;
}

// Each piece reader fills in.text and returns how much of it it made.
std::size_t read_console_piece(InputText& in, HANDLE handle) {
  constexpr std::size_t piece = 512;
  wchar_t wide[piece + 1];
  std::size_t count = 0;
  if (in.high_surrogate != 0) wide[count++] = in.high_surrogate;
  in.high_surrogate = 0;
  DWORD got = 0;
  if (system_calls.ReadConsoleW(handle, wide + count, piece, &got) == 0 || got == 0) {
    in.ended = true;
  }
  count = before_ctrl_z(wide, count + got, in.ended);
  if (!in.ended && count > 0 && IS_HIGH_SURROGATE(wide[count - 1])) {
    in.high_surrogate = wide[--count];
  }
  return narrow_from(CP_UTF8, wide, count, in.text, sizeof in.text);
}

// How many of the bytes make whole characters of the code page; the rest
// starts one that the next read completes.
std::size_t whole_characters(UINT code_page, const char* bytes, std::size_t count) {
  if (code_page == CP_UTF8) {
    std::size_t start = count;
    for (std::size_t back = 1; back <= 3 && back <= count; ++back) {
      const auto byte = static_cast<unsigned char>(bytes[count - back]);
      if ((byte & 0xC0) == 0x80) continue;
      const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      if (length > back) start = count - back;
      break;
    }
    return start;
  }
  std::size_t i = 0;
  while (i < count) {
    i += ::IsDBCSLeadByteEx(code_page, static_cast<BYTE>(bytes[i])) ? std::size_t{2}
                                                                    : std::size_t{1};
  }
  return i == count ? count : count - 1;
}

std::size_t read_byte_piece(InputText& in, HANDLE handle) {
  constexpr std::size_t piece = 1024;
  char bytes[piece + sizeof in.carried];
  std::size_t count = in.carried_size;
  std::memcpy(bytes, in.carried, count);
  in.carried_size = 0;
  DWORD got = 0;
  if (system_calls.ReadFile(handle, bytes + count, piece, &got, nullptr) == 0 || got == 0) {
    in.ended = true;
  }
  count = before_ctrl_z(bytes, count + got, in.ended);
  const std::size_t whole = in.ended ? count : whole_characters(in.code_page, bytes, count);
  in.carried_size = count - whole;
  std::memcpy(in.carried, bytes + whole, in.carried_size);
  // Through UTF-16 also from UTF-8, so that a malformed byte becomes U+FFFD
  // and the text is always valid.
  wchar_t wide[piece + sizeof in.carried];
  const std::size_t made = wide_from(in.code_page, bytes, whole, wide, sizeof wide / sizeof *wide);
  return narrow_from(CP_UTF8, wide, made, in.text, sizeof in.text);
}

UINT console_code_page(UINT code_page) {
  return code_page != 0 ? code_page : ::GetOEMCP();
}

}  // namespace

void guard_writes() {
  // Windows ends no process for a failed write: every write reports it.
}

void forget_typed_input() {
  input_text = InputText{};
}

bool refill_typed_input(CharSource& source) {
  InputText& in = input_text;
  HANDLE handle = ::GetStdHandle(STD_INPUT_HANDLE);
  if (!in.started) {
    DWORD mode = 0;
    in.started = true;
    in.console = system_calls.GetConsoleMode(handle, &mode) != 0;
    in.code_page = console_code_page(system_calls.GetConsoleCP());
  }
  // A read may make no text, such as one that ends on half a character.
  std::size_t size = 0;
  while (size == 0) {
    if (in.ended) return false;
    size = in.console ? read_console_piece(in, handle) : read_byte_piece(in, handle);
  }
  source.next = in.text;
  source.end = in.text + size;
  return true;
}

void show_text(const std::string& utf8) {
  std::wstring wide(utf8.size(), L'\0');
  wide.resize(wide_from(CP_UTF8, utf8.data(), utf8.size(), &wide[0], wide.size()));
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (system_calls.GetConsoleMode(out, &mode) != 0) {
    // Past the runtime library, which may take the bytes for another code
    // page, and after what the program's buffer holds, which comes first.
    flush_console();
    DWORD written = 0;
    (void)system_calls.WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written,
                                     nullptr);
    return;
  }
  std::string text(wide.size() * 4, '\0');
  text.resize(narrow_from(console_code_page(::GetConsoleOutputCP()), wide.data(), wide.size(),
                          &text[0], text.size()));
  write_console(text);
}

bool write_standard_output(const char* first, std::size_t first_size, const char* second,
                           std::size_t second_size) {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const bool first_written = write_text_mode(out, first, first_size);
  return write_text_mode(out, second, second_size) && first_written;
}

void wait_key() {
  flush_console();
  ::_getch();
}
