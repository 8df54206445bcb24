// Replacing a file whole or not at all. Each system has its own source
// beside this header: file_commit_linux.cpp and file_commit_win32.cpp.
#pragma once

#include <filesystem>
#include <string>

// How commit_file treats a file that is at the path already.
enum class CommitMode {
  create,   // a new file only: one that is there is left alone
  replace,  // the data become the file's whole content
  append,   // the data follow the file's content; a missing file is created
};
enum class CommitOutcome { done, failed, file_exists };

// Gives file, a regular file or missing, its new content whole or not at
// all: the content is written in text mode into a temporary file of the same
// folder, which then takes the file's place. Every change of a file by this
// program holds the same exclusive lock on it, and one that finds another
// file at the path once it has the lock starts again on that file, so runs at
// once lose no report. A replaced file keeps its permission bits and, where
// the system allows, its owner and other attributes; it is flushed to disk
// before it takes the place of an existing file. An existing file must be
// writable. Temporary files left by killed runs are removed on the way.
CommitOutcome commit_file(const std::string& data, const std::filesystem::path& file,
                          CommitMode mode);

