// The console: standard output, buffered and flushed, the bytes typed at it,
// text shown with its letters, and the key wait. console.cpp holds what both
// systems share; console_linux.cpp and console_win32.cpp the rest.
//
// The console's standard output goes through the program's own buffer, so
// that the report leaves in a few large writes: it is flushed before every
// read from standard input, before the key wait, before anything that may
// block, and at the end.
#pragma once

#include <string>

#include "char_source.h"

// Called first in main: a write to a console pipe whose reader has gone, or
// beyond a file-size limit, fails like any other write, with its message,
// instead of ending the process by a signal.
void guard_writes();

// Adds the program's own text, plain ASCII, to what the console is to show.
void write_console(const std::string& text);

// Hands everything written so far to the console. A failed write shows in
// console_written() at the end.
void flush_console();

// True when everything written to standard output reached it.
bool console_written();

// What is typed at standard input, as UTF-8 text, for the readers of the
// answers: its refill reads on, and after the end it stays at the end. A
// Windows console hands over the letters as typed, whatever its code page; a
// pipe or a file there is read in the console's input code page.
CharSource& typed_input();

// Starts the console's state afresh, as a new process finds it: what was
// typed and not yet read is forgotten, the end of the input too, and the
// buffer is emptied without being written. For tests that run one after
// another in one process.
void reset_console();

// Writes UTF-8 text to standard output so that the user sees its letters: on
// Windows to a console as UTF-16, and to a pipe or file in the console's
// output code page; elsewhere as it is. Every text that may hold a name the
// user typed goes out through it; the program's own texts are plain ASCII
// and may go through write_console.
void show_text(const std::string& utf8);

// Waits for one key press on the console and discards it, without echo.
// Returns at once when there is no console. Flushes standard output first.
// The console is left as it was, also when a signal ends the wait.
void wait_key();
