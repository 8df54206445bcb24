// Windows services: the module's file name, the runtime library's folder and
// file calls, ReplaceFileW under LockFileEx for the report, and _getch. Paths
// stay wide, so any folder name works.
#include <conio.h>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <iostream>
#include <string>

#include "console.h"
#include "platform.h"

void start_platform() {}

namespace {

// Paths this long need the \\?\ form, which lifts the MAX_PATH limit of the
// runtime library's calls.
std::wstring long_path_form(const std::wstring& path) {
  if (path.size() < MAX_PATH - 20 || path.rfind(L"\\\\?\\", 0) == 0) return path;
  if (path.size() > 2 && path[1] == L':' && path[2] == L'\\') return L"\\\\?\\" + path;
  if (path.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + path.substr(2);
  return path;
}

}  // namespace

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
  exe = long_path_form(buffer);
  return ExeLookup::found;
}

int make_folder(const std::filesystem::path& folder) {
  return ::_wmkdir(folder.c_str()) == 0 ? 0 : errno;
}

std::FILE* open_for_reading(const std::filesystem::path& file) {
  return ::_wfopen(file.c_str(), L"r");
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

// The lock is one byte far beyond any content: it blocks no read or write of
// the file, only other runs' locks.
bool lock_exclusive(HANDLE file) {
  OVERLAPPED far_byte{};
  far_byte.Offset = 0xFFFFFFFEu;
  far_byte.OffsetHigh = 0x7FFFFFFFu;
  return ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &far_byte) != 0;
}

// True when the open file is still the one that the path names.
bool still_at(HANDLE opened, const std::filesystem::path& file) {
  HANDLE named = ::CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a{};
  BY_HANDLE_FILE_INFORMATION b{};
  const bool same = ::GetFileInformationByHandle(opened, &a) != 0 &&
                    ::GetFileInformationByHandle(named, &b) != 0 &&
                    a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                    a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  ::CloseHandle(named);
  return same;
}

// Temporary files have a short name of their own. A writer keeps its file
// open without delete sharing, so only files left by killed runs can be
// removed.
void remove_stale_temporaries(const std::filesystem::path& folder) {
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW((folder / L".matice-*.tmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      (void)::DeleteFileW((folder / found.cFileName).c_str());
    }
  } while (::FindNextFileW(search, &found) != 0);
  ::FindClose(search);
}

HANDLE create_temporary(const std::filesystem::path& folder, std::filesystem::path& temporary) {
  static unsigned long long state =
      static_cast<unsigned long long>(::GetCurrentProcessId()) << 32 ^ ::GetTickCount64();
  for (int attempt = 0; attempt < 100; ++attempt) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    wchar_t name[32];
    (void)std::swprintf(name, sizeof name / sizeof name[0], L".matice-%08x.tmp",
                        static_cast<unsigned>(state >> 32));
    temporary = folder / name;
    HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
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

bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Puts temporary in file's place. ReplaceFileW keeps the old file's
// attributes and access list; without replace, only where no file is.
bool move_into_place(const std::filesystem::path& temporary, const std::filesystem::path& file,
                     bool replace, CommitOutcome& outcome) {
  if (!replace) {
    if (::MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_WRITE_THROUGH) != 0) return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
      outcome = CommitOutcome::file_exists;
    }
    return false;
  }
  if (::ReplaceFileW(file.c_str(), temporary.c_str(), nullptr,
                     REPLACEFILE_WRITE_THROUGH | REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                     nullptr) != 0) {
    return true;
  }
  const DWORD error = ::GetLastError();
  // The old file was moved away but the new one not put in its place.
  if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
    return ::MoveFileExW(temporary.c_str(), file.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  }
  return false;
}

// One attempt; again when it must start anew on the file now at the path.
CommitOutcome commit_once(const std::string& data, const std::filesystem::path& file,
                          CommitMode mode, bool& again) {
  again = false;
  constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE old = ::CreateFileW(file.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (old == INVALID_HANDLE_VALUE && !is_missing(::GetLastError())) return CommitOutcome::failed;
  if (old != INVALID_HANDLE_VALUE) {
    if (mode == CommitMode::create) {
      ::CloseHandle(old);
      return CommitOutcome::file_exists;
    }
    // Another run may have replaced the file while this one waited.
    if (!lock_exclusive(old) || !still_at(old, file)) {
      ::CloseHandle(old);
      again = true;
      return CommitOutcome::failed;
    }
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      ::CloseHandle(old);
      return CommitOutcome::failed;
    }
  }

  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : L".";
  remove_stale_temporaries(folder);
  std::filesystem::path temporary;
  HANDLE fd = create_temporary(folder, temporary);
  bool written = fd != INVALID_HANDLE_VALUE;
  if (written && old != INVALID_HANDLE_VALUE && mode == CommitMode::append) {
    written = copy_content(old, fd);
  }
  if (written) {
    const std::string text = with_crlf(data);
    written = write_all(fd, text.data(), text.size());
  }
  // The old content is given up only for a new one that is on the disk.
  if (written && old != INVALID_HANDLE_VALUE) written = ::FlushFileBuffers(fd) != 0;
  if (fd != INVALID_HANDLE_VALUE) written = ::CloseHandle(fd) != 0 && written;

  CommitOutcome outcome = CommitOutcome::failed;
  if (written && move_into_place(temporary, file, old != INVALID_HANDLE_VALUE, outcome)) {
    outcome = CommitOutcome::done;
  } else if (fd != INVALID_HANDLE_VALUE) {
    // Gone already when another run took it for a stale one: start anew.
    if (written && ::GetFileAttributesW(temporary.c_str()) == INVALID_FILE_ATTRIBUTES) {
      again = true;
    }
    (void)::DeleteFileW(temporary.c_str());
  }
  if (old != INVALID_HANDLE_VALUE) ::CloseHandle(old);  // releases the lock
  // A file appeared where none was: it is met again, under its lock.
  if (outcome == CommitOutcome::file_exists && mode != CommitMode::create) again = true;
  return outcome;
}

}  // namespace

CommitOutcome commit_file(const std::string& data, const std::filesystem::path& file,
                          CommitMode mode) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    bool again = false;
    const CommitOutcome outcome = commit_once(data, file, mode, again);
    if (!again) return outcome;
  }
  return CommitOutcome::failed;
}

void wait_key() {
  flush_console();
  ::_getch();
}
