// Linux services for locating and opening files: /proc/self/exe, mkdir(2)
// and the file's status.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/system_calls_linux.h"

FoundExecutable find_executable() {
  const std::optional<std::string> path = read_whole_link("/proc/self/exe");
  // An empty link text is treated like an unreadable link, so a found result always carries a
  // non-empty path.
  if (!path || path->empty()) return FoundExecutable{ExeLookup::no_path, {}};
  return FoundExecutable{ExeLookup::found, *path};
}

int make_folder(const std::filesystem::path& folder) {
  // The umask of the process takes its bits out of 0777. errno is read only after a failure, since
  // a successful call need not reset it.
  return system_calls.mkdir(folder.c_str(), 0777) == 0 ? 0 : errno;
}

std::filesystem::path system_path(const std::filesystem::path& path) {
  return path;
}

bool file_present(const std::filesystem::path& file) {
  struct stat status {};
  // stat follows links, so a link whose target is gone counts as absent, as does a path whose
  // folders may not be searched.
  return system_calls.stat(file.c_str(), &status) == 0;
}

int open_for_reading(const std::filesystem::path& file) {
  return robust_open(file.c_str(), O_RDONLY | O_CLOEXEC);
}

const bool ctrl_z_ends_text = false;

long read_file_piece(int file, char* buffer, std::size_t size) {
  return static_cast<long>(robust_read(file, buffer, size));
}

void close_for_reading(int file) {
  (void)system_calls.close(file);  // opened for reading only
}
