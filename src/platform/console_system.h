// The part of the console that each system does its own way, for
// console.cpp: console_linux.cpp and console_win32.cpp.
#pragma once

#include <cstddef>

#include "char_source.h"

// Writes all of first and then all of second to standard output, line ends
// as the system has them, in as few calls as the system allows. False when
// any of it could not be written.
bool write_standard_output(const char* first, std::size_t first_size, const char* second,
                           std::size_t second_size);

// The refill of typed_input: points source at the next text typed, UTF-8,
// and returns true, or returns false at the end of the input, which stays
// the end.
bool refill_typed_input(CharSource& source);

// Forgets what refill_typed_input kept of the input, for reset_console.
void forget_typed_input();
