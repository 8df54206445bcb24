// Windows services: the module's file name, the runtime library's folder and
// file calls, and _getch. Paths stay wide, so any folder name works.
#include <conio.h>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>

#include "platform.h"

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

bool file_readable(const std::filesystem::path& file) {
  std::FILE* handle = ::_wfopen(file.c_str(), L"r");
  if (handle == nullptr) return false;
  (void)std::fclose(handle);  // opened only to test it
  return true;
}

bool truncate_file(const std::filesystem::path& file, std::uintmax_t size) {
  int fd = -1;
  if (::_wsopen_s(&fd, file.c_str(), _O_WRONLY | _O_BINARY, _SH_DENYNO, _S_IWRITE) != 0) {
    return false;
  }
  bool cut = ::_chsize_s(fd, static_cast<__int64>(size)) == 0;
  ::_close(fd);
  return cut;
}

void wait_key() {
  std::cout.flush();
  (void)std::fflush(stdout);  // a failed write shows in ferror(stdout) at the end
  ::_getch();
}
