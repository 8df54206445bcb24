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

// A name that Windows takes for a device, whatever follows it: CON, PRN, AUX,
// NUL, COM0 to COM9 and LPT0 to LPT9 (and their superscript forms), CONIN$
// and CONOUT$, in any case, with any extension and with trailing dots or
// spaces. Windows 11 takes some of them with an extension for files; one
// rule for every version is simpler to trust.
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

// Characters that no file name may hold on Windows; a colon would name an
// NTFS stream of another file.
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
