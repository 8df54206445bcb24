#include "platform/windows_names.h"

#include <cwchar>

namespace {

bool same_letters(const std::wstring& name, const wchar_t* upper) {
  if (name.size() != std::wcslen(upper)) return false;
  for (std::size_t at = 0; at < name.size(); ++at) {
    const wchar_t c = name[at] >= L'a' && name[at] <= L'z'
                          ? static_cast<wchar_t>(name[at] - L'a' + L'A')
                          : name[at];
    if (c != upper[at]) return false;
  }
  return true;
}

// True for the device names that the header lists: only the part before the
// first dot counts, less trailing dots and spaces.
bool names_a_device(const std::wstring& name) {
  std::wstring base = name.substr(0, name.find(L'.'));
  while (!base.empty() && (base.back() == L' ' || base.back() == L'.')) base.pop_back();
  for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
    if (same_letters(base, device)) return true;
  }
  if (base.size() != 4) return false;
  const wchar_t digit = base[3];
  const bool port =
      same_letters(base.substr(0, 3), L"COM") || same_letters(base.substr(0, 3), L"LPT");
  return port && ((digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
                  digit == L'\u00B3');
}

// True for a character of the header's forbidden ones.
bool has_forbidden_character(const std::wstring& name) {
  for (const wchar_t c : name) {
    if (c < 0x20 || std::wcschr(L"<>:\"|?*", c) != nullptr) return true;
  }
  return false;
}

}  // namespace

bool is_windows_file_name(const std::wstring& name) {
  return !names_a_device(name) && !has_forbidden_character(name);
}
