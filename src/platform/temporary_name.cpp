#include "platform/temporary_name.h"

#include <cstdio>

std::string next_temporary_name(std::uint64_t& state) {
  state = state * 6364136223846793005u + 1442695040888963407u;  // Knuth's MMIX generator
  char name[32];
  (void)std::snprintf(name, sizeof name, "%s%08x%s", temporary_prefix,
                      static_cast<unsigned>(state >> 32), temporary_suffix);
  return name;
}

bool is_temporary_name(const std::string& name) {
  const std::size_t prefix = sizeof temporary_prefix - 1;
  const std::size_t suffix = sizeof temporary_suffix - 1;
  constexpr std::size_t digits = 8;
  if (name.size() != prefix + digits + suffix || name.compare(0, prefix, temporary_prefix) != 0 ||
      name.compare(prefix + digits, suffix, temporary_suffix) != 0) {
    return false;
  }
  // Exactly the form next_temporary_name makes: eight lower-case hex digits.
  for (std::size_t at = prefix; at < prefix + digits; ++at) {
    const char c = name[at];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}
