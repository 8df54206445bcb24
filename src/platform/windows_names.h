// The names that Windows takes for a file. Plain text work, built and tested
// on every system; only the Windows layer asks it.
#pragma once

#include <string>

// False for a name that Windows takes for a device, whatever follows it:
// CON, PRN, AUX, NUL, COM0 to COM9 and LPT0 to LPT9 (and their superscript
// forms), CONIN$ and CONOUT$, in any case, with any extension and with
// trailing dots or spaces (Windows 11 takes some of them with an extension
// for files; one rule for every version is simpler to trust). False too for
// a name holding < > : " | ? * or a control character; a colon would name an
// NTFS stream of another file.
bool is_windows_file_name(const std::wstring& name);
