// Linux services for locating and opening files: /proc/self/exe, mkdir(2)
// and the file's status.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <system_error>

#include "platform/files.h"

void start_platform() {
  (void)std::signal(SIGXFSZ, SIG_IGN);
  (void)std::signal(SIGPIPE, SIG_IGN);
}

ExeLookup find_executable(std::filesystem::path& exe) {
  // Ask again with a larger buffer until the whole path fits.
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", &buffer[0], buffer.size());
    if (length <= 0) return ExeLookup::no_path;
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      exe = buffer;
      return ExeLookup::found;
    }
    buffer.resize(buffer.size() * 2);
  }
}

int make_folder(const std::filesystem::path& folder) {
  return ::mkdir(folder.c_str(), 0777) == 0 ? 0 : errno;
}

std::filesystem::path system_path(const std::filesystem::path& path) {
  return path;
}

bool file_present(const std::filesystem::path& file) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::status(file, error));
}

std::FILE* open_for_reading(const std::filesystem::path& file) {
  return std::fopen(file.c_str(), "r");
}
