#include "input_file.h"

#include <cstddef>
#include <cstring>

#include "char_source.h"
#include "platform/files.h"

namespace {

enum class Encoding { bytes, utf16_le, utf16_be };

// The file and the one buffer it is read through. A file in UTF-16 is
// turned into one byte per code unit in the same buffer, so that its numbers
// read exactly as the same text in ASCII does.
struct FileChunks {
  int file = -1;
  bool failed = false;
  bool started = false;
  bool ended = false;
  Encoding encoding = Encoding::bytes;
  char carried = 0;  // the first byte of a code unit that a read cut in two
  bool has_carried = false;
  char buffer[1 << 15];  // left uninitialised: only what is read is used
};

// Reads into the buffer from at on, until it holds at least want bytes or the
// file ends; returns how many it holds.
std::size_t fill(FileChunks& chunks, std::size_t at, std::size_t want) {
  while (at < want) {
    const long got = read_file_piece(chunks.file, chunks.buffer + at, sizeof chunks.buffer - at);
    if (got <= 0) {
      chunks.failed = got < 0;
      chunks.ended = true;
      break;
    }
    at += static_cast<std::size_t>(got);
  }
  return at;
}

// A byte-order mark at the very start selects the encoding; it is no text.
std::size_t skip_byte_order_mark(FileChunks& chunks, std::size_t size) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(chunks.buffer);
  std::size_t mark = 0;
  if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    mark = 3;
  } else if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    chunks.encoding = Encoding::utf16_le;
    mark = 2;
  } else if (size >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    chunks.encoding = Encoding::utf16_be;
    mark = 2;
  }
  std::memmove(chunks.buffer, chunks.buffer + mark, size - mark);
  return size - mark;
}

// Turns the UTF-16 code units in the buffer into one byte each: the unit
// itself below 128, a byte that no number or white space holds above. An odd
// byte at the end waits for the next read.
std::size_t narrow_utf16(FileChunks& chunks, std::size_t size) {
  std::size_t made = 0;
  const bool little = chunks.encoding == Encoding::utf16_le;
  for (std::size_t at = 0; at + 1 < size; at += 2) {
    const unsigned first = static_cast<unsigned char>(chunks.buffer[at]);
    const unsigned second = static_cast<unsigned char>(chunks.buffer[at + 1]);
    const unsigned unit = little ? first | second << 8u : second | first << 8u;
    chunks.buffer[made++] = static_cast<char>(unit < 0x80 ? unit : 0x80);
  }
  chunks.has_carried = size % 2 != 0;
  if (chunks.has_carried) chunks.carried = chunks.buffer[size - 1];
  return made;
}

bool refill_from_file(CharSource& source) {
  auto& chunks = *static_cast<FileChunks*>(source.context);
  std::size_t size = 0;
  while (size == 0) {
    if (chunks.ended) return false;
    std::size_t at = 0;
    if (chunks.has_carried) chunks.buffer[at++] = chunks.carried;
    chunks.has_carried = false;
    size = fill(chunks, at, chunks.started ? at + 1 : 3);
    if (!chunks.started) {
      chunks.started = true;
      size = skip_byte_order_mark(chunks, size);
    }
    if (chunks.encoding != Encoding::bytes) size = narrow_utf16(chunks, size);
    if (ctrl_z_ends_text) {
      // The end of a text file on Windows, as its runtime library has it.
      const void* end = std::memchr(chunks.buffer, 0x1A, size);
      if (end != nullptr) {
        size = static_cast<std::size_t>(static_cast<const char*>(end) - chunks.buffer);
        chunks.ended = true;
        if (size == 0) return false;
      }
    }
  }
  source.next = chunks.buffer;
  source.end = chunks.buffer + size;
  return true;
}

}  // namespace

MatrixInput load_matrices(const std::filesystem::path& input_file) {
  FileChunks chunks;
  chunks.file = open_for_reading(input_file);
  if (chunks.file < 0) {
    MatrixInput input{};
    input.outcome = InputOutcome::cannot_open;
    return input;
  }
  CharSource source;
  source.refill = refill_from_file;
  source.context = &chunks;
  MatrixInput input = read_matrices(source);
  // A read error is no verdict on the content, whatever was read before it.
  if (chunks.failed) input.outcome = InputOutcome::cannot_read;
  close_for_reading(chunks.file);
  return input;
}
