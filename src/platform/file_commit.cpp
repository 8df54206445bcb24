#include "platform/file_commit.h"

#include <utility>

#include "platform/file_commit_system.h"

CommitResult commit_file(const std::string& data, const std::filesystem::path& file,
                         CommitMode mode, const std::function<void(WaitNotice)>& notice_wait) {
  const WriteTarget target = find_write_target(file);
  if (!target.found) return failed_at(CommitStep::target, target.error);
  if (target.kind == FileKind::other) {
    return write_in_place(data, target.file, mode == CommitMode::append);
  }
  // The user is told of each kind of wait once, however many attempts it
  // takes.
  bool told[2] = {false, false};
  const std::function<void(WaitNotice)> notice_once = [&](WaitNotice notice) {
    bool& this_one = told[notice == WaitNotice::waiting ? 0 : 1];
    if (!this_one && notice_wait) notice_wait(notice);
    this_one = true;
  };
  for (int attempt = 0; attempt < attempts_at_most; ++attempt) {
    CommitTry tried = commit_once(data, target.file, mode, notice_once);
    if (!tried.file_appeared) return std::move(tried.result);
  }
  return failed_at(CommitStep::rename, 0);
}
