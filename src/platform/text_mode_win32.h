// Writing to a Windows file handle, for the console and the commit alike.
#pragma once

#include <windows.h>

#include <cstddef>

// Writes all of data, however many calls it takes. False on an error or a
// write that makes no progress.
bool write_all(HANDLE file, const char* data, std::size_t size);

// Writes text as the runtime library's text mode does, each line end as
// CR LF, a piece at a time. False when any of it could not be written.
bool write_text_mode(HANDLE file, const char* text, std::size_t size);
