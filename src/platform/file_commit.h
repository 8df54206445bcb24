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

enum class CommitOutcome {
  done,
  failed,
  file_exists,  // create found a file there
  held,         // another program held the file open (Windows)
  stale_lock,   // a killed run's lock file that this run cannot take over
};

// The step at which a commit ended short of done, and the system's error
// there (errno on Linux, GetLastError on Windows; 0 where the step saw
// none), in the manner of ninja's errors that name the failed step. The
// user's messages do not show it; tests and a debugger do.
enum class CommitStep {
  none,
  target,    // where the write lands: the links, the kind of file
  look,      // the report looked at before the lock (Windows)
  lock,      // the lock file taken
  old_file,  // the report under the lock, and what the new content takes of it
  write,     // the new content written
  flush,     // the new content flushed to the disk
  rename,    // the new content given the file's name
  close,     // a device written in place closed
};

struct CommitCause {
  CommitStep step = CommitStep::none;
  int error = 0;
};

// What commit_file came to; for stale_lock, the path of that lock file.
struct CommitResult {
  CommitOutcome outcome;
  std::filesystem::path stale_lock;
  CommitCause cause;
};

// What a run that waits for another one's lock is told, each once: after
// about a second why it waits, and after about half a minute what the user
// can do about it.
enum class WaitNotice { waiting, still_waiting };

// Writes data into file in text mode, with these guarantees:
// - The file written is the one the path leads to: its symbolic links are
//   followed to their end (on Windows by the final path of the file opened
//   through them), and stay as they are.
// - A device or FIFO is written as it is, never replaced.
// - A regular file, or a missing one, gets its new content whole or not at
//   all. The content goes into the file's lock file, .matice-XXXXXXXX.tmp
//   in the folder where the file lies, which then takes the file's place in
//   one rename. An append copies the old content first.
// - The lock file is the one lock over every change of the file by this
//   program, as git's lockfile is: its name is the same for every run and
//   for every spelling of the file's name that differs only in case
//   (lock_name_for). A run always makes it afresh, so that nothing is ever
//   written into a file it did not make, and holds it alone while it lives,
//   on Linux by flock on a descriptor open for writing (which NFS needs), on
//   Windows by an open that shares nothing. A lock file that no live run
//   holds was left by a killed one: the next run removes it under its lock
//   and makes a fresh one. One that is not a plain lock file with one name
//   (a link, a folder, a device, another file's second name, read-only on
//   Windows), or that may not go, fails the write at once with stale_lock;
//   another user's that this run may not read is waited for half a minute
//   first, since its run may live.
// - A writer that finds the lock held waits for it as long as its holder
//   lives, and is told of it by notice_wait (WaitNotice), by a steady
//   clock. A delete of the lock file still pending on Windows is waited for
//   a few seconds only.
// - A rename or a link that answers a failure is looked at: when the file's
//   name holds the new content's file, the commit is done (NFS and SMB may
//   answer a failure for a call carried out), and that file is never
//   deleted. A close that fails after the flushed rename changes nothing.
// - A replaced file keeps its permission bits and, where the system allows,
//   its owner and other attributes; on a file system without them (FAT32,
//   exFAT) it keeps what that file system keeps. The new content is
//   readable by this user alone until it is whole (Linux).
// - Every new content, of a new file as of a replaced one, is flushed to the
//   disk before it gets the file's name. The name is given in one rename,
//   which on the usual file systems (ext4, xfs, btrfs, NTFS) is atomic: a
//   power cut leaves the old content or the new one. On FAT32 and exFAT it
//   is not: the driver removes the old entries and then writes the new
//   ones, so a power cut or a pulled stick in that moment may leave neither
//   the old content nor the new one under any name (chkdsk or fsck then
//   finds its clusters as lost ones).
// - The folder is not flushed after the rename: on ext4 that costs as much
//   as the rest of a run. So a power cut within the file system's commit
//   interval after a run (about 5 s on ext4, up to 30 s on xfs and btrfs)
//   may leave the old file, or none where there was none, but never a torn
//   or an empty one.
// - A first write never replaces a file that another program made meanwhile:
//   create answers file_exists, the other modes write over it as over one
//   that was there from the start.
// - An existing file must be writable: on Linux it must open for writing,
//   as the program's own write would, and on Windows it must not be
//   read-only; create leaves one alone and answers file_exists.
// - Lock files left by killed runs beside other files are removed by the
//   next run that writes in their folder: regular files of exactly the
//   lock's form with one name alone, never a link, and the whole folder is
//   read.
CommitResult commit_file(const std::string& data, const std::filesystem::path& file,
                         CommitMode mode, const std::function<void(WaitNotice)>& notice_wait = {});
