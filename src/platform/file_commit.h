// Replacing a file whole or not at all. Each system has its own source
// beside this header: file_commit_linux.cpp and file_commit_win32.cpp.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

// How commit_file treats a file that is at the path already.
enum class CommitMode {
  create,   // a new file only: one that is there is left alone
  replace,  // the data become the file's whole content
  append,   // the data follow the file's content; a missing file is created
};
// held: failed because another program held the file open (Windows).
enum class CommitOutcome { done, failed, file_exists, held };

// Writes data into file in text mode, with these guarantees:
// - Symbolic links are followed to their end, and the file there is the one
//   written; the links stay as they are.
// - A device or FIFO is written as it is, never replaced.
// - A regular file, or a missing one, gets its new content whole or not at
//   all: the content goes into a temporary file of the same folder, which
//   then takes the file's place in one rename. An append copies the old content first.
//   Where the system can, a missing file is written as an unnamed file
//   that gets the file's name once whole, so that nothing is left behind.
// - Every change of a file by this program holds the same exclusive lock,
//   so runs at once lose no report: on Linux flock on the file itself (one
//   that finds another file at the path once it has the lock starts again
//   on that file), or on its folder for a first write where the file system
//   has no hard links; on Windows the temporary file itself, whose name
//   every run derives alike from the file's name.
//   A writer that finds the lock taken waits for it as long as it takes
//   (another run always ends); after about a second it calls
//   notice_wait once, so that the user learns why.
// - A replaced file keeps its permission bits and, where the system allows,
//   its owner and other attributes; on a file system without them (FAT32,
//   exFAT) it keeps what that file system keeps.
// - Every new content, of a new file as of a replaced one, is flushed to the
//   disk before it gets the file's name, in one atomic step of the system.
// - The folder is not flushed after that step: on ext4 that costs as much
//   as the rest of a run. So a power cut within the file system's commit
//   interval after a run (about 5 s on ext4, up to 30 s on xfs and btrfs)
//   may leave the old file, or none where there was none, but never a torn
//   or an empty one.
// - An existing file must be writable: it must open for writing, as the
//   program's own write would; create leaves one alone and answers
//   file_exists.
// - Temporary files left by killed runs are removed by the next run that
//   writes in their folder.
CommitOutcome commit_file(const std::string& data, const std::filesystem::path& file,
                          CommitMode mode, const std::function<void()>& notice_wait = {});

// Earlier versions on Windows moved the old report aside as
// .matice-XXXXXXXX.bak for a moment, which a killed run made for ever. Where
// report is missing, the newest such backup in its folder takes its name
// again; where report is there, the backups go. Nothing to do elsewhere.
void restore_lost_report(const std::filesystem::path& report);

// Takes the lock that every change of file by this program holds, and keeps
// it until the process ends: for a test's stand-in for another run.
bool hold_file_lock_until_exit(const std::filesystem::path& file);
