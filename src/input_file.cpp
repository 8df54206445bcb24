#include "input_file.h"

#include <cstddef>
#include <cstdio>

#include "char_source.h"
#include "platform/files.h"

namespace {

// The file and the one buffer it is read through.
struct FileChunks {
  std::FILE* file;
  bool failed;
  char buffer[1 << 15];
};

bool refill_from_file(CharSource& source) {
  auto& chunks = *static_cast<FileChunks*>(source.context);
  const long got = read_file_piece(chunks.file, chunks.buffer, sizeof chunks.buffer);
  if (got <= 0) {
    chunks.failed = got < 0;
    return false;
  }
  source.next = chunks.buffer;
  source.end = chunks.buffer + got;
  return true;
}

}  // namespace

MatrixInput load_matrices(const std::filesystem::path& input_file) {
  FileChunks chunks;
  chunks.file = open_for_reading(input_file);
  if (chunks.file == nullptr) {
    MatrixInput input{};
    input.outcome = InputOutcome::cannot_open;
    return input;
  }
  chunks.failed = false;
  // Our buffer is the only one: the file's own would copy every byte twice.
  (void)std::setvbuf(chunks.file, nullptr, _IONBF, 0);
  CharSource source;
  source.refill = refill_from_file;
  source.context = &chunks;
  MatrixInput input = read_matrices(source);
  // A read error is no verdict on the content, whatever was read before it.
  if (chunks.failed) input.outcome = InputOutcome::cannot_read;
  (void)std::fclose(chunks.file);  // opened for reading only
  return input;
}
