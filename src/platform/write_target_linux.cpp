// Linux: symbolic links followed to their end by their status, through the
// table of system_calls_linux.h.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/system_calls_linux.h"
#include "platform/write_target.h"

namespace {

// The text of the link at path, however long.
bool read_link(const std::filesystem::path& path, std::filesystem::path& link) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = system_calls.readlink(path.c_str(), &buffer[0], buffer.size());
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      link = buffer;
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

bool find_write_target(const std::filesystem::path& file, std::filesystem::path& target,
                       FileKind& kind) {
  target = file;
  // The kernel follows at most 40 links in a path; so does the program.
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat status {};
    if (system_calls.lstat(target.c_str(), &status) != 0) {
      if (errno != ENOENT) return false;
      kind = FileKind::missing;
      return true;
    }
    if (!S_ISLNK(status.st_mode)) {
      kind = S_ISREG(status.st_mode) ? FileKind::regular : FileKind::other;
      return true;
    }
    std::filesystem::path link;
    if (!read_link(target, link)) return false;
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
  return false;
}

bool write_in_place(const std::string& data, const std::filesystem::path& file, bool append) {
  const int fd =
      robust_open(file.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (append ? O_APPEND : O_TRUNC));
  if (fd < 0) return false;
  const bool written = robust_write_all(fd, data.data(), data.size());
  return system_calls.close(fd) == 0 && written;
}
