// The console's standard output is fully buffered, so that the report
// leaves in a few large writes: it is flushed before every read from standard
// input, before the key wait, before anything that may block, and at the end.
#pragma once

// Hands everything written so far to the console. A failed write shows in
// console_written() at the end.
void flush_console();

// True when everything written to standard output reached it.
bool console_written();
