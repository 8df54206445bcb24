/*
 * Writes buffers whole to a handle; the text form expands line ends in a small stack buffer and
 * passes each piece to write_all.
 */
#include "platform/text_mode_win32.h"

#include "platform/system_calls_win32.h"

bool write_all(HANDLE file, const char* data, std::size_t size) {
  while (size > 0) {
    // WriteFile takes a 32-bit count, so larger data goes in pieces of at most 1 GiB.
    const DWORD piece = size < (1u << 30) ? static_cast<DWORD>(size) : (1u << 30);
    DWORD written = 0;
    if (system_calls.WriteFile(file, data, piece, &written, nullptr) == 0 || written == 0) {
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

bool write_text_mode(HANDLE file, const char* text, std::size_t size) {
  char piece[4096];
  std::size_t used = 0;
  bool whole = true;
  for (std::size_t at = 0; at < size; ++at) {
    // Keeps room for two bytes, since a line end becomes CR LF.
    if (used + 2 > sizeof piece) {
      // A failure is remembered while later pieces are still tried.
      whole = write_all(file, piece, used) && whole;
      used = 0;
    }
    if (text[at] == '\n') piece[used++] = '\r';
    piece[used++] = text[at];
  }
  return write_all(file, piece, used) && whole;
}
