#include "platform/file_commit.h"

#include <fstream>

#include "platform/file_commit_system.h"
#include "platform/write_target.h"

namespace {

// A device or a FIFO is never replaced: the write goes to it.
bool write_in_place(const std::string& data, const std::filesystem::path& file, bool append) {
  std::ofstream out(file, append ? std::ios::app : std::ios::out);
  out << data;
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

CommitOutcome commit_file(const std::string& data, const std::filesystem::path& file,
                          CommitMode mode) {
  std::filesystem::path target;
  FileKind kind = FileKind::missing;
  if (!find_write_target(file, target, kind)) return CommitOutcome::failed;
  if (kind == FileKind::other) {
    return write_in_place(data, target, mode == CommitMode::append) ? CommitOutcome::done
                                                                    : CommitOutcome::failed;
  }
  return commit_regular_file(data, target, mode);
}
