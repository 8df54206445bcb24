// Linux: symbolic links followed to their end by their status, through the
// table of system_calls_linux.h.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/file_commit_system.h"
#include "platform/system_calls_linux.h"

// Walks a path link by link with lstat until it meets something that is no link or nothing at all,
// and separately writes data straight into an existing target, reporting the first step that
// failed with its errno.
WriteTarget find_write_target(const std::filesystem::path& file) {
  std::filesystem::path target = file;
  // The kernel follows at most 40 links in a path; so does the program.
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat status {};
    if (system_calls.lstat(target.c_str(), &status) != 0) {
      // Only ENOENT counts as an answer: a dangling link yields the missing name it points to.
      return WriteTarget{errno == ENOENT, FileKind::missing, target, errno};
    }
    if (!S_ISLNK(status.st_mode)) {
      return WriteTarget{true, S_ISREG(status.st_mode) ? FileKind::regular : FileKind::other,
                         target};
    }
    const std::optional<std::string> text = read_whole_link(target.c_str());
    if (!text) return WriteTarget{false, FileKind::missing, target, errno};
    const std::filesystem::path link = *text;
    // A relative link counts from its own folder: /a/b holding c/d leads to /a/c/d.
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
  // Hops 0 to 40 give 41 looks: 40 links and their end.
  return WriteTarget{false, FileKind::missing, target, ELOOP};
}

CommitResult write_in_place(const std::string& data, const std::filesystem::path& file,
                            bool append) {
  // Without O_CREAT, a target that has vanished fails here.
  const int fd =
      robust_open(file.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (append ? O_APPEND : O_TRUNC));
  if (fd < 0) return failed_at(CommitStep::target, errno);
  CommitResult outcome = done_step();
  if (!robust_write_all(fd, data.data(), data.size()))
    outcome = failed_at(CommitStep::write, errno);
  // Closed even after a failed write, whose error is kept.
  if (system_calls.close(fd) != 0 && outcome.outcome == CommitOutcome::done) {
    outcome = failed_at(CommitStep::close, errno);
  }
  return outcome;
}
