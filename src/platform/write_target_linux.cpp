// Linux: symbolic links followed to their end by their status.
#include <system_error>

#include "platform/write_target.h"

bool find_write_target(const std::filesystem::path& file, std::filesystem::path& target,
                       FileKind& kind) {
  target = file;
  for (int hops = 0; hops <= 40; ++hops) {
    std::error_code error;
    const auto type = std::filesystem::symlink_status(target, error).type();
    if (type != std::filesystem::file_type::symlink) {
      kind = type == std::filesystem::file_type::regular     ? FileKind::regular
             : type == std::filesystem::file_type::not_found ? FileKind::missing
                                                             : FileKind::other;
      return true;
    }
    const std::filesystem::path link = std::filesystem::read_symlink(target, error);
    if (error) return false;
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
  return false;
}
