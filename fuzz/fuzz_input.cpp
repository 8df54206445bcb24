// libFuzzer target for the input reader: any bytes as MATICE.TXT must end in
// a report or in one of the reader's outcomes, the same whether the bytes
// come whole or in chunks split where the fuzzer chooses, and the hand-made
// extraction must agree with the stream's operator>> on the same bytes.
//
// The first byte tells how many of the following bytes (up to 7) are chunk
// sizes, each one less than a chunk's length; the rest is the file. The seeds
// in corpus/ start with such a header: 3, then chunks of 1, 7 and 64 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "matrix.h"
#include "number_reading.h"
#include "number_writing.h"
#include "report.h"

namespace {

// How many characters the stream's extraction took.
std::size_t stream_taken(std::istringstream& in, std::size_t size) {
  in.clear();
  const std::streamoff position = in.tellg();
  return position < 0 ? size : static_cast<std::size_t>(position);
}

// Same success, same bits, same characters taken as the stream's operator>>.
template <typename Number, typename Extract>
void check_against_stream(const std::string& text, Extract extract) {
  std::istringstream in(text);
  Number expected{};
  const bool stream_ok = static_cast<bool>(in >> expected);
  CharSource source = memory_source(text.data(), text.data() + text.size());
  const Extracted<Number> got = extract(source);
  if (got.ok != stream_ok ||
      (got.ok && std::memcmp(&got.value, &expected, sizeof got.value) != 0) ||
      static_cast<std::size_t>(source.next - text.data()) != stream_taken(in, text.size())) {
    std::abort();
  }
}

// The file handed over in chunks of the sizes given, in turn.
struct Chunks {
  const char* next;
  const char* end;
  const std::uint8_t* sizes;
  std::size_t count;
  std::size_t turn;
};

bool refill_chunk(CharSource& source) {
  auto& chunks = *static_cast<Chunks*>(source.context);
  if (chunks.next == chunks.end) return false;
  const std::size_t wanted = chunks.sizes[chunks.turn++ % chunks.count] + std::size_t{1};
  const auto left = static_cast<std::size_t>(chunks.end - chunks.next);
  source.next = chunks.next;
  chunks.next += wanted < left ? wanted : left;
  source.end = chunks.next;
  return true;
}

bool same_matrix(const Matrix& X, const Matrix& Y) {
  if (X.rows != Y.rows || X.columns != Y.columns) return false;
  for (int i = 0; i < X.rows; ++i) {
    for (int j = 0; j < X.columns; ++j) {
      if (std::memcmp(&X.entries[i][j], &Y.entries[i][j], sizeof(float)) != 0) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t size_count = data[0] % 8 < size - 1 ? data[0] % 8 : size - 1;
  const std::uint8_t* const sizes = data + 1;
  const std::string text(reinterpret_cast<const char*>(data + 1 + size_count),
                         size - 1 - size_count);
  check_against_stream<int>(text, extract_int);
  check_against_stream<float>(text, extract_float);

  CharSource whole = memory_source(text.data(), text.data() + text.size());
  const MatrixInput input = read_matrices(whole);
  const InputOutcome outcome = input.outcome;
  const std::int64_t bad_line = input.bad_line;
  const Matrix& A = input.A;
  const Matrix& B = input.B;

  if (size_count > 0) {
    Chunks chunks{text.data(), text.data() + text.size(), sizes, size_count, 0};
    CharSource pieces;
    pieces.refill = refill_chunk;
    pieces.context = &chunks;
    const MatrixInput again = read_matrices(pieces);
    if (again.outcome != outcome) std::abort();
    if (outcome == InputOutcome::bad_item && again.bad_line != bad_line) std::abort();
    if (outcome == InputOutcome::success &&
        (!same_matrix(A, again.A) || !same_matrix(B, again.B))) {
      std::abort();
    }
  }

  if (outcome != InputOutcome::success) {
    if (input_failure_message(outcome, bad_line, "MATICE.TXT").empty()) std::abort();
    if (outcome == InputOutcome::bad_item && bad_line < 1) std::abort();
    return 0;
  }
  if (A.rows > max_dimension || A.columns > max_dimension || B.columns > max_dimension ||
      A.columns != B.rows) {
    std::abort();
  }
  const Matrix C = multiply(A, B);
  const MatrixText A_text = format_matrix(A);
  const MatrixText B_text = format_matrix(B);
  const MatrixText C_text = format_matrix(C);
  const std::string console = console_report(A_text, B_text, C_text);
  const std::string file = file_report(A_text, B_text, C_text);
  if (file.compare(0, 40, "Z textoveho suboru sa nacitali 2 matice.") != 0) std::abort();
  // The two forms share everything up to the block of C.
  const std::size_t head = file.rfind("je:\n\nC:");
  if (head == std::string::npos || console.compare(0, head, file, 0, head) != 0) std::abort();
  return 0;
}
