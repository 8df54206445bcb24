#include "platform/file_commit.h"

#include "platform/file_commit_system.h"

std::filesystem::path folder_of(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

CommitOutcome commit_file(const std::string& data, const std::filesystem::path& file,
                          CommitMode mode, const std::function<void()>& notice_wait) {
  const WriteTarget target = find_write_target(file);
  if (!target.found) return CommitOutcome::failed;
  if (target.kind == FileKind::other) {
    return write_in_place(data, target.file, mode == CommitMode::append) ? CommitOutcome::done
                                                                         : CommitOutcome::failed;
  }
  // Runs that keep replacing the file could make this go on for ever; a
  // hundred rounds are far more than runs at once ever need.
  // The user is told of a wait once, however many rounds it takes.
  bool noticed = false;
  const std::function<void()> notice_once = [&] {
    if (!noticed && notice_wait) notice_wait();
    noticed = true;
  };
  for (int attempt = 0; attempt < 100; ++attempt) {
    const CommitTry tried = commit_once(data, target.file, mode, notice_once);
    if (!tried.again) return tried.outcome;
  }
  return CommitOutcome::failed;
}
