// Where a write to a file lands, for the commit's own use: each system has
// its own source beside this header, write_target_linux.cpp and
// write_target_win32.cpp.
#pragma once

#include <filesystem>

enum class FileKind { missing, regular, other };

// Where a write to file lands: symbolic links followed to their end, which
// may be missing, and what is there (other: a folder, device or FIFO).
// False for a chain of links longer than the system follows.
bool find_write_target(const std::filesystem::path& file, std::filesystem::path& target,
                       FileKind& kind);
