// libFuzzer target for the input reader: any bytes as MATICE.TXT must end in
// a report or in one of the reader's outcomes, and the hand-made extraction
// must agree with the stream's operator>> on the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "matrix.h"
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
  const char* next = text.data();
  Number value{};
  const bool ok = extract(next, text.data() + text.size(), value);
  if (ok != stream_ok || (ok && std::memcmp(&value, &expected, sizeof value) != 0) ||
      static_cast<std::size_t>(next - text.data()) != stream_taken(in, text.size())) {
    std::abort();
  }
}

void check_extraction_matches_stream(const std::string& text) {
  check_against_stream<int>(text, extract_int);
  check_against_stream<float>(text, extract_float);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  check_extraction_matches_stream(text);

  std::istringstream in(text);
  Matrix A, B, C;
  int m = 0, n = 0, r = 0, s = 0, bad_line = 0;
  const InputOutcome outcome = read_matrices(in, A, m, n, B, r, s, bad_line);
  if (outcome != InputOutcome::success) {
    if (input_failure_message(outcome, bad_line).empty()) std::abort();
    if (outcome == InputOutcome::bad_item && bad_line < 1) std::abort();
    return 0;
  }
  if (m > max_dimension || n > max_dimension || s > max_dimension || n != r) std::abort();
  multiply(A, m, n, B, s, C);
  RowTexts A_rows, B_rows, C_rows;
  format_rows(A, m, n, A_rows);
  format_rows(B, r, s, B_rows);
  format_rows(C, m, s, C_rows);
  std::ostringstream console, file;
  render_console(console, A_rows, m, B_rows, r, C_rows);
  render_file(file, A_rows, m, B_rows, r, C_rows);
  if (file.str().compare(0, 40, "Z textoveho suboru sa nacitali 2 matice.") != 0) std::abort();
  return 0;
}
