#include "typed_input.h"

#include <climits>

#include "char_source.h"
#include "platform/console.h"

namespace {

int take(TypedInput& input) {
  if (input.put_back >= 0) {
    const int byte = input.put_back;
    input.put_back = -1;
    return byte;
  }
  return input.next_byte(input.context);
}

void give_back(TypedInput& input, int byte) {
  if (byte >= 0) input.put_back = byte;
}

// White space as the classic locale has it, for the number and the name.
bool is_space_byte(int byte) {
  return byte >= 0 && is_space(static_cast<char>(byte));
}

int skip_space(TypedInput& input) {
  int byte = take(input);
  while (is_space_byte(byte)) byte = take(input);
  return byte;
}

// The bytes that follow a UTF-8 lead byte; zero for any other byte.
int continuation_count(int byte) {
  if (byte >= 0xC2 && byte <= 0xDF) return 1;
  if (byte >= 0xE0 && byte <= 0xEF) return 2;
  if (byte >= 0xF0 && byte <= 0xF4) return 3;
  return 0;
}

bool is_continuation(int byte) {
  return byte >= 0x80 && byte <= 0xBF;
}

int next_standard_byte(void*) {
  return read_input_byte();
}

}  // namespace

TypedInput standard_typed_input() {
  return TypedInput{next_standard_byte, nullptr, -1};
}

TypedNumber read_number(TypedInput& input, int& value) {
  int byte = skip_space(input);
  const bool negative = byte == '-';
  if (byte == '+' || byte == '-') byte = take(input);
  if (byte < '0' || byte > '9') {
    give_back(input, byte);
    return byte < 0 ? TypedNumber::end : TypedNumber::not_a_number;
  }
  // Kept negative, where the range reaches one further.
  long long sum = 0;
  bool fits = true;
  for (; byte >= '0' && byte <= '9'; byte = take(input)) {
    if (fits) sum = sum * 10 - (byte - '0');
    if (sum < INT_MIN) fits = false;
  }
  give_back(input, byte);
  if (!negative && sum == INT_MIN) fits = false;
  if (!fits) return byte < 0 ? TypedNumber::end : TypedNumber::not_a_number;
  value = static_cast<int>(negative ? sum : -sum);
  return TypedNumber::number;
}

void skip_line(TypedInput& input) {
  int byte = take(input);
  while (byte >= 0 && byte != '\n') byte = take(input);
}

bool read_name(TypedInput& input, int max_letters, std::string& name) {
  name.clear();
  int byte = skip_space(input);
  if (byte < 0) return false;
  for (int letters = 0; letters < max_letters && byte >= 0 && !is_space_byte(byte); ++letters) {
    name += static_cast<char>(byte);
    const int following = continuation_count(byte);
    byte = take(input);
    for (int i = 0; i < following && is_continuation(byte); ++i) {
      name += static_cast<char>(byte);
      byte = take(input);
    }
  }
  give_back(input, byte);
  return true;
}
