/*
 * Makes and recognises names of one fixed form; making and checking share the prefix and suffix
 * constants, so a change to the digits must be made on both sides.
 */
#include "platform/temporary_name.h"

#include <cstdio>

namespace {

// True for exactly temporary_prefix, eight lower-case hex digits and suffix.
bool is_name_of_form(const std::string& name, const char* suffix, std::size_t suffix_size) {
  const std::size_t prefix = sizeof temporary_prefix - 1;
  constexpr std::size_t digits = 8;
  // The length is compared first, which keeps the later positions inside the name: 8 + 8 + 4 = 20
  // characters for a temporary.
  if (name.size() != prefix + digits + suffix_size ||
      name.compare(0, prefix, temporary_prefix) != 0 ||
      name.compare(prefix + digits, suffix_size, suffix) != 0) {
    return false;
  }
  for (std::size_t at = prefix; at < prefix + digits; ++at) {
    const char c = name[at];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string temporary_name_for(std::uint32_t number) {
  // Number 255 gives .matice-000000ff.tmp, 20 characters and the closing null.
  char name[32];
  (void)std::snprintf(name, sizeof name, "%s%08x%s", temporary_prefix,
                      static_cast<unsigned>(number), temporary_suffix);
  return name;
}

std::string next_temporary_name(std::uint64_t& state) {
  state = state * 6364136223846793005u + 1442695040888963407u;  // Knuth's MMIX generator
  // The high half is taken because the low bits of such a generator repeat after short periods.
  return temporary_name_for(static_cast<std::uint32_t>(state >> 32));
}

bool is_temporary_name(const std::string& name) {
  return is_name_of_form(name, temporary_suffix, sizeof temporary_suffix - 1);
}

bool is_backup_name(const std::string& name) {
  return is_name_of_form(name, backup_suffix, sizeof backup_suffix - 1);
}
