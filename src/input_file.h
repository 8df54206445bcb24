// The input file: opened beside the program and read through a buffer of
// fixed size, so that memory does not grow with the file.
#pragma once

#include <filesystem>

#include "matrix.h"

// Opens the input file and reads the matrices from it as read_matrices does.
// A file that cannot be opened is cannot_open; a read error is cannot_read,
// whatever was read before it.
MatrixInput load_matrices(const std::filesystem::path& input_file);
