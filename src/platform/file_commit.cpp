#include "platform/file_commit.h"

#include "platform/file_commit_system.h"
#include "platform/temporary_name.h"

std::filesystem::path folder_of(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

std::filesystem::path lock_file_of(const std::filesystem::path& file) {
  return folder_of(file) / lock_name_for(file.filename());
}

CommitResult commit_file(const std::string& data, const std::filesystem::path& file,
                         CommitMode mode, const std::function<void(WaitNotice)>& notice_wait) {
  const WriteTarget target = find_write_target(file);
  if (!target.found) {
    return CommitResult{CommitOutcome::failed, {}, CommitCause{CommitStep::target, target.error}};
  }
  if (target.kind == FileKind::other) {
    const StepOutcome written = write_in_place(data, target.file, mode == CommitMode::append);
    return CommitResult{written.outcome, {}, written.cause};
  }
  // The user is told of each kind of wait once, however many attempts it
  // takes.
  bool told[2] = {false, false};
  const std::function<void(WaitNotice)> notice_once = [&](WaitNotice notice) {
    bool& this_one = told[notice == WaitNotice::waiting ? 0 : 1];
    if (!this_one && notice_wait) notice_wait(notice);
    this_one = true;
  };
  // Another attempt follows only when some other program keeps making the
  // file that a replace or an append found missing: a hundred rounds are
  // far more than that ever takes.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const CommitTry tried = commit_once(data, target.file, mode, notice_once);
    if (!tried.again)
      return CommitResult{tried.result.outcome, tried.stale_lock, tried.result.cause};
  }
  return CommitResult{CommitOutcome::failed, {}, CommitCause{CommitStep::rename, 0}};
}
