// The part of the console that each system does its own way, for
// console.cpp: console_linux.cpp and console_win32.cpp.
#pragma once

#include <cstddef>

// Writes all of text to standard output, line ends as the system has them.
// False when any of it could not be written.
bool write_standard_output(const char* text, std::size_t size);
