// What the new content of a file takes of the file it replaces, on Linux,
// for file_commit_linux.cpp: the owner, the extended attributes and, with
// append, the content before the new content is written, and the bits once
// it is whole.
#pragma once

#include <sys/types.h>

#include "platform/lock_file_linux.h"

// Gives the lock file what it keeps of the old file, open at its start as
// old: the owner and extended attributes (access lists among them), and with
// append the content. bits gets the old file's permission bits, which the
// lock file takes only once its content is whole (open_to_readers). False
// when any of it fails that the file system keeps at all.
bool take_old_file(int old, bool append, const HeldLockFile& lock, mode_t& bits);

// The bits of a new file under the umask.
mode_t new_file_bits();

// Gives the lock file its final permission bits, once its content is whole,
// so that no one reads it who may not read the file. Skipped where the file
// system has no modes: the file then stays as narrow as it was made.
bool open_to_readers(const HeldLockFile& lock, mode_t bits);
