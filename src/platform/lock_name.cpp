#include "platform/lock_name.h"

#include <string>

#include "platform/files.h"

namespace {

// The capital of a letter, for the letters lock_name_for names.
char32_t capital(char32_t letter) {
  if (letter >= U'a' && letter <= U'z') return letter - 32;
  if (letter >= 0xE0 && letter <= 0xFE && letter != 0xF7) return letter - 32;
  if (letter == 0xFF) return 0x178;
  // Latin Extended-A: pairs of capital and small letter, the capital first,
  // except in the two runs where the capital comes second.
  const bool capital_odd =
      (letter >= 0x139 && letter <= 0x148) || (letter >= 0x179 && letter <= 0x17E);
  const bool paired = (letter >= 0x100 && letter <= 0x137) || (letter >= 0x14A && letter <= 0x177);
  if (paired && letter % 2 == 1) return letter - 1;
  if (capital_odd && letter % 2 == 0) return letter - 1;
  return letter;
}

// FNV-1a, a unit at a time.
void add_unit(std::uint32_t& key, std::uint32_t unit) {
  key = (key ^ unit) * 16777619u;
}

void add_letter(std::uint32_t& key, char32_t letter) {
  const char32_t folded = capital(letter);
  if (folded < 0x10000) return add_unit(key, folded);
  add_unit(key, 0xD800 + ((folded - 0x10000) >> 10));
  add_unit(key, 0xDC00 + ((folded - 0x10000) & 0x3FF));
}

// Each system's paths are of one of the two kinds of text below, so the
// other overload goes unused there.

// Windows: the name's UTF-16 units. A surrogate pair's letter lies beyond
// every folded one, so the units are folded as they come.
[[maybe_unused]] std::uint32_t key_of(const std::wstring& name) {
  std::uint32_t key = 2166136261u;
  for (const wchar_t unit : name) add_letter(key, static_cast<char32_t>(unit));
  return key;
}

// Linux: the name's UTF-8 letters. A byte that starts no whole letter
// stands for itself as a lone low surrogate, which folds to nothing else.
[[maybe_unused]] std::uint32_t key_of(const std::string& name) {
  std::uint32_t key = 2166136261u;
  const auto byte = [&name](std::size_t at) { return static_cast<unsigned char>(name[at]); };
  for (std::size_t at = 0; at < name.size();) {
    const unsigned lead = byte(at);
    const std::size_t length = lead < 0x80                   ? 1
                               : lead >= 0xC2 && lead < 0xE0 ? 2
                               : lead >= 0xE0 && lead < 0xF0 ? 3
                               : lead >= 0xF0 && lead < 0xF5 ? 4
                                                             : 0;
    char32_t letter = length == 1   ? lead
                      : length == 2 ? lead & 0x1F
                      : length == 3 ? lead & 0x0F
                                    : lead & 0x07;
    bool whole = length > 0 && at + length <= name.size();
    for (std::size_t k = 1; whole && k < length; ++k) {
      whole = (byte(at + k) & 0xC0) == 0x80;
      letter = letter << 6 | (byte(at + k) & 0x3F);
    }
    // Overlong forms, surrogates and letters past Unicode's end are no letters.
    const char32_t least = length == 3 ? 0x800 : length == 4 ? 0x10000 : 0;
    whole = whole && letter >= least && letter <= 0x10FFFF && (letter < 0xD800 || letter > 0xDFFF);
    if (!whole) {
      add_unit(key, 0xDC00 + lead);
      ++at;
      continue;
    }
    add_letter(key, letter);
    at += length;
  }
  return key;
}

}  // namespace

std::string lock_name_with(std::uint32_t number) {
  std::string name = lock_prefix;
  for (int shift = 28; shift >= 0; shift -= 4) name += "0123456789abcdef"[(number >> shift) & 0xF];
  return name += lock_suffix;
}

std::string lock_name_for(const std::filesystem::path& name) {
  return lock_name_with(key_of(name.native()));
}

bool is_lock_name(const std::string& name) {
  const std::size_t prefix = sizeof lock_prefix - 1;
  const std::size_t suffix = sizeof lock_suffix - 1;
  constexpr std::size_t digits = 8;
  if (name.size() != prefix + digits + suffix || name.compare(0, prefix, lock_prefix) != 0 ||
      name.compare(prefix + digits, suffix, lock_suffix) != 0) {
    return false;
  }
  for (std::size_t at = prefix; at < prefix + digits; ++at) {
    const char c = name[at];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::filesystem::path folder_of(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

std::filesystem::path lock_file_of(const std::filesystem::path& file) {
  const std::filesystem::path::string_type folder = folder_text(file);
  const std::string name = lock_name_with(key_of(file.native().substr(folder.size())));
  return std::filesystem::path(folder +
                               std::filesystem::path::string_type(name.begin(), name.end()));
}
