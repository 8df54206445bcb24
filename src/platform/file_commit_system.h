// The part of commit_file that each system does its own way, for
// file_commit.cpp: file_commit_linux.cpp and file_commit_win32.cpp.
#pragma once

#include <filesystem>
#include <string>

#include "platform/file_commit.h"

// The folder that holds file, "." for a bare name: where its temporary
// file goes.
std::filesystem::path folder_of(const std::filesystem::path& file);

// One attempt at commit_file for a file that is regular or missing, given in
// the system's form: whole or not at all, under the file's lock. It sets
// again when another file took the path while this run waited for the lock,
// so that file_commit.cpp starts anew on that file.
CommitOutcome commit_once(const std::string& data, const std::filesystem::path& file,
                          CommitMode mode, bool& again);
