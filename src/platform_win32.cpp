// Windows services: the module's file name, the runtime library's folder and
// file calls, MoveFileExW and LockFileEx for the report, and _getch. Paths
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
#include <iostream>
#include <string>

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

// In text mode the runtime library turns each line end into CR LF.
bool write_all(int fd, const std::string& data) {
  const char* next = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const unsigned int piece = left < (1u << 30) ? static_cast<unsigned int>(left) : (1u << 30);
    const int written = ::_write(fd, next, piece);
    if (written <= 0) return false;
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

// A new file beside file, with a name no other file has.
int create_temporary(const std::filesystem::path& file, std::filesystem::path& temporary) {
  const std::wstring stem = L"." + file.filename().wstring() + L"." + std::to_wstring(::_getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = file.parent_path() / (stem + L"." + std::to_wstring(attempt) + L".tmp");
    int fd = -1;
    const errno_t error =
        ::_wsopen_s(&fd, temporary.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_TEXT, _SH_DENYRW,
                    _S_IREAD | _S_IWRITE);
    if (error == 0) return fd;
    if (error != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

bool replace_file(const std::string& data, const std::filesystem::path& file) {
  const DWORD attributes = ::GetFileAttributesW(file.c_str());
  const bool existed = attributes != INVALID_FILE_ATTRIBUTES;
  if (existed && (attributes & FILE_ATTRIBUTE_READONLY) != 0) return false;

  std::filesystem::path temporary;
  const int fd = create_temporary(file, temporary);
  if (fd < 0) return false;
  bool written = write_all(fd, data);
  // The old report is only given up for a new one that is on the disk.
  if (written && existed) written = ::_commit(fd) == 0;
  written = ::_close(fd) == 0 && written;
  if (written && ::MoveFileExW(temporary.c_str(), file.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
    return true;
  }
  (void)::_wunlink(temporary.c_str());
  return false;
}

bool append_to_file(const std::string& data, const std::filesystem::path& file) {
  int fd = -1;
  if (::_wsopen_s(&fd, file.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_TEXT, _SH_DENYNO,
                  _S_IREAD | _S_IWRITE) != 0) {
    return false;
  }
  // Locked from reading the size to the end of the write or its undo, so
  // that runs at once never cut off each other's report.
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  OVERLAPPED whole_file{};
  const bool locked =
      ::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole_file) != 0;
  const bool regular = ::GetFileType(handle) == FILE_TYPE_DISK;
  const long long before = regular ? ::_filelengthi64(fd) : -1;
  const bool written = write_all(fd, data);
  if (!written && before >= 0) (void)::_chsize_s(fd, before);
  if (locked) {
    OVERLAPPED unlock_whole{};
    (void)::UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &unlock_whole);
  }
  return ::_close(fd) == 0 && written;
}

void wait_key() {
  std::cout.flush();
  (void)std::fflush(stdout);  // a failed write shows in ferror(stdout) at the end
  ::_getch();
}
