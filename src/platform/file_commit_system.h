// The part of commit_file that each system does its own way, for
// file_commit.cpp: file_commit_linux.cpp and file_commit_win32.cpp.
#pragma once

#include <filesystem>
#include <string>

#include "platform/file_commit.h"

// commit_file for a file that is regular or missing: whole or not at all,
// under the file's lock.
CommitOutcome commit_regular_file(const std::string& data, const std::filesystem::path& file,
                                  CommitMode mode);
