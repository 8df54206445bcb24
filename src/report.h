// The report of a run, on the console and in the output file, and the choice
// of that file.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

#include "matrix.h"

// Appends one entry as the stream writes a float in fixed notation with two
// decimals in a field of eight: blanks on the left, wider values in full.
void append_entry(std::string& text, float value);

// The text of each row of a matrix, its entries side by side, made once for
// both renderings.
using RowTexts = std::string[max_dimension];
void format_rows(const Matrix X, int rows, int columns, RowTexts texts);

// The two forms as text.
std::string console_report(const RowTexts A, int m, const RowTexts B, int r, const RowTexts C);
std::string file_report(const RowTexts A, int m, const RowTexts B, int r, const RowTexts C);

// The console form: A (m rows), B (r rows) and C (m rows).
void render_console(std::ostream& os, const RowTexts A, int m, const RowTexts B, int r,
                    const RowTexts C);

// The file form: as on the console, but C is labelled and the text ends with
// a line of two blanks.
void render_file(std::ostream& os, const RowTexts A, int m, const RowTexts B, int r,
                 const RowTexts C);

enum class WriteMode { write, append };
enum class OutputChoice { chosen, no_choice, no_name, bad_name };

// Decides the output file. When output_file exists, asks on the console
// whether to overwrite it, append to it or write a new file, whose name
// replaces output_file and shown_name. Reads the console's standard input.
OutputChoice choose_output_file(std::filesystem::path& output_file,
                                const std::filesystem::path& pure_output_path,
                                std::string& shown_name, WriteMode& mode);

// Writes the report into the file. On any failure a file that was not there
// is removed again and an append is undone, so nothing half-written is left.
bool write_output_file(const std::filesystem::path& output_file, WriteMode mode,
                       const std::string& report);

// The message for a choice that did not end in a file, or for a failed write.
std::string output_failure_message(OutputChoice choice);
std::string write_failure_message(const std::string& shown_name);
