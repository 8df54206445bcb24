// Where a write to a file lands, and the write to a file that is not
// replaced, for the commit's own use: each system has its own source beside
// this header, write_target_linux.cpp and write_target_win32.cpp.
#pragma once

#include <filesystem>
#include <string>

// other is only what the system reported: a folder, a device, a FIFO or a
// socket. A state that could not be learnt is no kind at all.
enum class FileKind { missing, regular, other };

// Where a write to file lands: symbolic links followed to their end, which
// may be missing, and what is there. False for a chain of links longer than
// the system follows, and for any state that could not be learnt (an I/O
// error, a folder on the way that may not be searched): such a file is never
// written a weaker way.
bool find_write_target(const std::filesystem::path& file, std::filesystem::path& target,
                       FileKind& kind);

// Writes data to a device or FIFO as it is, in text mode, after what it holds
// with append. False when any of it could not be written.
bool write_in_place(const std::string& data, const std::filesystem::path& file, bool append);
