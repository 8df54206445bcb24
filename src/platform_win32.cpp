// Windows services: the module's file name, the runtime library's folder and
// file calls, files renamed into place under a named mutex, and _getch. Paths
// stay wide, so any folder name works.
#include <conio.h>
#include <direct.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iostream>
#include <string>

#include "console.h"
#include "platform.h"
#include "temporary_name.h"

void start_platform() {}

namespace {

bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

std::filesystem::path system_path(const std::filesystem::path& path) {
  const std::wstring& given = path.native();
  if (given.empty() || given.rfind(L"\\\\?\\", 0) == 0) return path;
  std::wstring full(MAX_PATH, L'\0');
  DWORD length =
      ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
  if (length >= full.size()) {
    full.resize(length);
    length = ::GetFullPathNameW(given.c_str(), length, &full[0], nullptr);
  }
  if (length == 0 || length >= full.size()) return path;
  full.resize(length);
  if (length < long_path_limit) return full;
  if (full.size() > 2 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
  if (full.rfind(L"\\\\", 0) == 0 && full.rfind(L"\\\\.\\", 0) != 0) {
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return full;
}

bool file_present(const std::filesystem::path& file) {
  return ::GetFileAttributesW(system_path(file).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Links are left to the system here: the target is the file itself.
bool find_write_target(const std::filesystem::path& file, std::filesystem::path& target,
                       FileKind& kind) {
  target = system_path(file);
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    kind = is_missing(::GetLastError()) ? FileKind::missing : FileKind::other;
  } else {
    kind = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0
               ? FileKind::other
               : FileKind::regular;
  }
  return true;
}

ExeLookup find_executable(std::filesystem::path& exe) {
  HMODULE module = ::GetModuleHandleW(nullptr);
  if (module == nullptr) return ExeLookup::no_module;
  // Ask again with a larger buffer until the whole path fits.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD length = ::GetModuleFileNameW(module, &buffer[0], size);
    if (length == 0) return ExeLookup::no_path;
    if (length < size) {
      buffer.resize(length);
      break;
    }
    if (buffer.size() >= 32768 * 2) return ExeLookup::no_path;
    buffer.resize(buffer.size() * 2);
  }
  exe = buffer;
  return ExeLookup::found;
}

int make_folder(const std::filesystem::path& folder) {
  return ::_wmkdir(system_path(folder).c_str()) == 0 ? 0 : errno;
}

std::FILE* open_for_reading(const std::filesystem::path& file) {
  return ::_wfopen(system_path(file).c_str(), L"r");
}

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
  std::size_t at;
  std::size_t size;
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

void read_console_piece(InputText& in, HANDLE handle) {
  constexpr std::size_t piece = 512;
  wchar_t wide[piece + 1];
  std::size_t count = 0;
  if (in.high_surrogate != 0) wide[count++] = in.high_surrogate;
  in.high_surrogate = 0;
  DWORD got = 0;
  if (::ReadConsoleW(handle, wide + count, piece, &got, nullptr) == 0 || got == 0) {
    in.ended = true;
  }
  count = before_ctrl_z(wide, count + got, in.ended);
  if (!in.ended && count > 0 && IS_HIGH_SURROGATE(wide[count - 1])) {
    in.high_surrogate = wide[--count];
  }
  in.size = narrow_from(CP_UTF8, wide, count, in.text, sizeof in.text);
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
  while (i < count) i += ::IsDBCSLeadByteEx(code_page, static_cast<BYTE>(bytes[i])) ? 2 : 1;
  return i == count ? count : count - 1;
}

void read_byte_piece(InputText& in, HANDLE handle) {
  constexpr std::size_t piece = 1024;
  char bytes[piece + sizeof in.carried];
  std::size_t count = in.carried_size;
  std::memcpy(bytes, in.carried, count);
  in.carried_size = 0;
  DWORD got = 0;
  if (::ReadFile(handle, bytes + count, piece, &got, nullptr) == 0 || got == 0) in.ended = true;
  count = before_ctrl_z(bytes, count + got, in.ended);
  const std::size_t whole = in.ended ? count : whole_characters(in.code_page, bytes, count);
  in.carried_size = count - whole;
  std::memcpy(in.carried, bytes + whole, in.carried_size);
  // Through UTF-16 also from UTF-8, so that a malformed byte becomes U+FFFD
  // and the text is always valid.
  wchar_t wide[piece + sizeof in.carried];
  const std::size_t made = wide_from(in.code_page, bytes, whole, wide, sizeof wide / sizeof *wide);
  in.size = narrow_from(CP_UTF8, wide, made, in.text, sizeof in.text);
}

UINT console_code_page(UINT code_page) {
  return code_page != 0 ? code_page : ::GetOEMCP();
}

}  // namespace

int read_input_byte() {
  InputText& in = input_text;
  HANDLE handle = ::GetStdHandle(STD_INPUT_HANDLE);
  if (!in.started) {
    DWORD mode = 0;
    in.started = true;
    in.console = ::GetConsoleMode(handle, &mode) != 0;
    in.code_page = console_code_page(::GetConsoleCP());
  }
  while (in.at == in.size) {
    if (in.ended) return EOF;
    in.at = 0;
    in.size = 0;
    if (in.console) {
      read_console_piece(in, handle);
    } else {
      read_byte_piece(in, handle);
    }
  }
  return static_cast<unsigned char>(in.text[in.at++]);
}

void show_text(const std::string& utf8) {
  std::wstring wide(utf8.size(), L'\0');
  wide.resize(wide_from(CP_UTF8, utf8.data(), utf8.size(), &wide[0], wide.size()));
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (::GetConsoleMode(out, &mode) != 0) {
    // Past the runtime library, which may take the bytes for another code page.
    flush_console();
    DWORD written = 0;
    (void)::WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  std::string text(wide.size() * 4, '\0');
  text.resize(narrow_from(console_code_page(::GetConsoleOutputCP()), wide.data(), wide.size(),
                          &text[0], text.size()));
  std::cout << text;
}

namespace {

// Text mode by hand: each line end becomes CR LF.
std::string with_crlf(const std::string& data) {
  std::string text;
  text.reserve(data.size() + data.size() / 16);
  for (const char c : data) {
    if (c == '\n') text += '\r';
    text += c;
  }
  return text;
}

bool write_all(HANDLE file, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD piece = size < (1u << 30) ? static_cast<DWORD>(size) : (1u << 30);
    DWORD written = 0;
    if (::WriteFile(file, data, piece, &written, nullptr) == 0 || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

// The lock over every change of a file is a named mutex of the session,
// named after the file's full path: the file itself is then held open by no
// waiting run, so that it can be renamed over. The system releases it when
// its owner ends, also when killed.
HANDLE lock_file_changes(const std::filesystem::path& file) {
  std::wstring full = file.native();  // the system's path: absolute and normalised
  const int length = static_cast<int>(full.size());
  // One file, however its name is cased; kernel32's mapping, since user32's
  // would load a whole windowing library into the process.
  if (length == 0 || ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, full.c_str(), length,
                                     &full[0], length, nullptr, nullptr, 0) == 0) {
    return nullptr;
  }
  unsigned long long hash = 14695981039346656037ull;  // FNV-1a: a name of fixed length
  for (const wchar_t c : full) hash = (hash ^ static_cast<unsigned>(c)) * 1099511628211ull;
  wchar_t name[64];
  (void)std::swprintf(name, sizeof name / sizeof name[0], L"Local\\matice-report-%016llx", hash);
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name);
  if (mutex == nullptr) return nullptr;
  const DWORD waited = ::WaitForSingleObject(mutex, INFINITE);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return mutex;
  ::CloseHandle(mutex);
  return nullptr;
}

void unlock_file_changes(HANDLE mutex) {
  (void)::ReleaseMutex(mutex);
  ::CloseHandle(mutex);
}

// Temporary files have a short name of their own. A writer keeps its file
// open without delete sharing, so only files left by killed runs can be
// removed.
void remove_stale_temporaries(const std::filesystem::path& folder) {
  WIN32_FIND_DATAW found{};
  const std::string pattern = std::string(temporary_prefix) + "*" + temporary_suffix;
  HANDLE search = ::FindFirstFileW(system_path(folder / pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      (void)::DeleteFileW(system_path(folder / found.cFileName).c_str());
    }
  } while (::FindNextFileW(search, &found) != 0);
  ::FindClose(search);
}

HANDLE create_temporary(const std::filesystem::path& folder, std::filesystem::path& temporary) {
  static std::uint64_t state =
      static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32 ^ ::GetTickCount64();
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = system_path(folder / next_temporary_name(state));
    HANDLE file =
        ::CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    if (::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return INVALID_HANDLE_VALUE;
}

// The old content, from a file opened at its start.
bool copy_content(HANDLE from, HANDLE to) {
  char buffer[1 << 16];
  for (;;) {
    DWORD got = 0;
    if (::ReadFile(from, buffer, sizeof buffer, &got, nullptr) == 0) return false;
    if (got == 0) return true;
    if (!write_all(to, buffer, got)) return false;
  }
}

// FileRenameInfoEx, which MinGW's headers declare only for a later target.
constexpr auto file_rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Renames the open file to target, atomically, by its handle: first with
// POSIX semantics, which replace a file that others hold open (Windows 10
// and later), then the classic way. False with error when neither can.
bool rename_open_file(HANDLE file, const std::filesystem::path& target, bool replace,
                      DWORD& error) {
  const std::wstring& name = target.native();
  std::string buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t), '\0');
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(&buffer[0]);
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, name.c_str(), info->FileNameLength);
  const auto size = static_cast<DWORD>(buffer.size());
  info->Flags =
      FILE_RENAME_FLAG_POSIX_SEMANTICS | (replace ? FILE_RENAME_FLAG_REPLACE_IF_EXISTS : 0);
  if (::SetFileInformationByHandle(file, file_rename_info_ex, info, size) != 0) return true;
  error = ::GetLastError();
  if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED &&
      error != ERROR_INVALID_FUNCTION) {
    return false;
  }
  info->Flags = 0;
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  if (::SetFileInformationByHandle(file, FileRenameInfo, info, size) != 0) return true;
  error = ::GetLastError();
  return false;
}

// Puts the temporary file in file's place, without replace only where no
// file is. The rename goes by the open handle, so that no other run can take
// the file for a stale one; where another program holds the old file open,
// ReplaceFileW does it.
bool move_into_place(HANDLE& handle, const std::filesystem::path& temporary,
                     const std::filesystem::path& file, bool replace, CommitOutcome& outcome) {
  DWORD error = 0;
  if (rename_open_file(handle, file, replace, error)) return true;
  if (!replace) {
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
      outcome = CommitOutcome::file_exists;
    }
    return false;
  }
  if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return false;
  ::CloseHandle(handle);
  handle = INVALID_HANDLE_VALUE;
  return ::ReplaceFileW(file.c_str(), temporary.c_str(), nullptr,
                        REPLACEFILE_WRITE_THROUGH | REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                        nullptr) != 0;
}

// The old file's attributes (hidden, system, archive, ...) for the new one.
void take_attributes(HANDLE from, HANDLE to) {
  FILE_BASIC_INFO old{};
  if (::GetFileInformationByHandleEx(from, FileBasicInfo, &old, sizeof old) == 0) return;
  FILE_BASIC_INFO kept{};  // times of zero stay as they are
  kept.FileAttributes = old.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  (void)::SetFileInformationByHandle(to, FileBasicInfo, &kept, sizeof kept);
}

CommitOutcome commit_locked(const std::string& data, const std::filesystem::path& file,
                            CommitMode mode) {
  constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE old = ::CreateFileW(file.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (old == INVALID_HANDLE_VALUE && !is_missing(::GetLastError())) return CommitOutcome::failed;
  if (old != INVALID_HANDLE_VALUE) {
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    if (mode == CommitMode::create || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      ::CloseHandle(old);
      return mode == CommitMode::create ? CommitOutcome::file_exists : CommitOutcome::failed;
    }
  }

  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : L".";
  remove_stale_temporaries(folder);
  std::filesystem::path temporary;
  HANDLE fd = create_temporary(folder, temporary);
  bool written = fd != INVALID_HANDLE_VALUE;
  if (written && old != INVALID_HANDLE_VALUE) {
    take_attributes(old, fd);
    if (mode == CommitMode::append) written = copy_content(old, fd);
  }
  if (old != INVALID_HANDLE_VALUE) ::CloseHandle(old);  // so that it can be renamed over
  if (written) {
    const std::string text = with_crlf(data);
    written = write_all(fd, text.data(), text.size());
  }
  // The old content is given up only for a new one that is on the disk.
  if (written && old != INVALID_HANDLE_VALUE) written = ::FlushFileBuffers(fd) != 0;

  CommitOutcome outcome = CommitOutcome::failed;
  if (written && move_into_place(fd, temporary, file, old != INVALID_HANDLE_VALUE, outcome)) {
    outcome = CommitOutcome::done;
  } else if (fd != INVALID_HANDLE_VALUE) {
    // Deleted when closed: no other handle shares the delete.
    FILE_DISPOSITION_INFO remove{TRUE};
    (void)::SetFileInformationByHandle(fd, FileDispositionInfo, &remove, sizeof remove);
  } else if (written) {
    (void)::DeleteFileW(temporary.c_str());  // ReplaceFileW failed after the close
  }
  if (fd != INVALID_HANDLE_VALUE && ::CloseHandle(fd) == 0) outcome = CommitOutcome::failed;
  return outcome;
}

}  // namespace

CommitOutcome commit_file(const std::string& data, const std::filesystem::path& given,
                          CommitMode mode) {
  const std::filesystem::path file = system_path(given);
  HANDLE lock = lock_file_changes(file);
  if (lock == nullptr) return CommitOutcome::failed;
  const CommitOutcome outcome = commit_locked(data, file, mode);
  unlock_file_changes(lock);
  return outcome;
}

void wait_key() {
  flush_console();
  ::_getch();
}
