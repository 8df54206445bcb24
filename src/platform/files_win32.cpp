// Windows services for locating and opening files: the module's file name,
// the runtime library's folder and file calls. Paths stay wide, so any folder
// name works.
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <string>

#include "platform/errors_win32.h"
#include "platform/files.h"
#include "platform/system_calls_win32.h"

std::filesystem::path system_path(const std::filesystem::path& path) {
  std::wstring given = path.native();
  if (given.empty()) return path;
  // A path in the long form already is normalised too: the system takes
  // such a path literally, so ".." or "/" in it would name no folder.
  if (given.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    given = L"\\\\" + given.substr(8);
  } else if (given.rfind(L"\\\\?\\", 0) == 0) {
    given = given.substr(4);
  }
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
  return system_calls.GetFileAttributesW(system_path(file).c_str()) != INVALID_FILE_ATTRIBUTES;
}

FoundExecutable find_executable() {
  HMODULE module = ::GetModuleHandleW(nullptr);
  if (module == nullptr) return FoundExecutable{ExeLookup::no_module, {}};
  // Ask again with a larger buffer until the whole path fits.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD length = ::GetModuleFileNameW(module, &buffer[0], size);
    if (length == 0) return FoundExecutable{ExeLookup::no_path, {}};
    if (length < size) {
      buffer.resize(length);
      break;
    }
    if (buffer.size() >= std::size_t{32768} * 2) return FoundExecutable{ExeLookup::no_path, {}};
    buffer.resize(buffer.size() * 2);
  }
  return FoundExecutable{ExeLookup::found, buffer};
}

int make_folder(const std::filesystem::path& folder) {
  return system_calls.wmkdir(system_path(folder).c_str()) == 0 ? 0 : errno;
}

int open_for_reading(const std::filesystem::path& file) {
  return system_calls.wopen(system_path(file).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

const bool ctrl_z_ends_text = true;

long read_file_piece(int file, char* buffer, std::size_t size) {
  // The runtime reads at most INT_MAX bytes a call.
  const unsigned piece = size < INT_MAX ? static_cast<unsigned>(size) : INT_MAX;
  return system_calls.read(file, buffer, piece);
}

void close_for_reading(int file) {
  (void)system_calls.close(file);  // opened for reading only
}
