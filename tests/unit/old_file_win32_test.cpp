// What a new report takes of the old one on Windows: its own attributes and
// its creation time.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "stand_ins_win32.h"

namespace {

class OldFileWindows : public SeamWindows {};

TEST_F(OldFileWindows, AReplacedReportKeepsItsOwnAttributesAndItsCreationTime) {
  // The old report's basic information is faked, since Wine keeps no
  // creation time of its own: what the new file is given is what counts.
  static FILE_BASIC_INFO old_info;
  static FILE_BASIC_INFO given;
  system_calls.GetFileInformationByHandleEx = [](HANDLE, FILE_INFO_BY_HANDLE_CLASS kind,
                                                 LPVOID information, DWORD size) -> BOOL {
    if (kind != FileBasicInfo || size != sizeof old_info) return FALSE;
    *static_cast<FILE_BASIC_INFO*>(information) = old_info;
    return TRUE;
  };
  system_calls.SetFileInformationByHandle = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                               LPVOID information, DWORD size) -> BOOL {
    if (kind == FileBasicInfo) given = *static_cast<FILE_BASIC_INFO*>(information);
    return real_system_calls.SetFileInformationByHandle(file, kind, information, size);
  };
  struct Case {
    DWORD old;
    DWORD kept;
  };
  constexpr DWORD own = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                        FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  // The storage's own states: offline, OneDrive's pinned and unpinned and
  // recall states, compression, encryption, a reparse point, sparseness.
  constexpr DWORD storage = FILE_ATTRIBUTE_OFFLINE | 0x00080000 | 0x00100000 | 0x00400000 |
                            FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_ENCRYPTED |
                            FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_SPARSE_FILE;
  for (const Case c : {Case{FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN}, Case{own, own},
                       Case{storage, FILE_ATTRIBUTE_NORMAL}, Case{own | storage, own},
                       Case{FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL}}) {
    for (const CommitMode mode : {CommitMode::replace, CommitMode::append}) {
      put(folder / "VYSLEDOK.TXT", "old\n");
      old_info = FILE_BASIC_INFO{};
      old_info.CreationTime.QuadPart = 0x01d0000012345600;
      old_info.LastWriteTime.QuadPart = 0x01d1000000000000;
      old_info.FileAttributes = c.old;
      given = FILE_BASIC_INFO{};
      EXPECT_EQ(commit(mode).outcome, CommitOutcome::done);
      EXPECT_EQ(given.FileAttributes, c.kept) << std::hex << c.old;
      EXPECT_EQ(given.CreationTime.QuadPart, old_info.CreationTime.QuadPart);
      EXPECT_EQ(given.LastWriteTime.QuadPart, 0);  // the new content's own time
    }
  }
  // And a real hidden report stays hidden.
  system_calls = real_system_calls;
  put(folder / "VYSLEDOK.TXT", "old\n");
  ASSERT_NE(::SetFileAttributesW(seen.report.c_str(), FILE_ATTRIBUTE_HIDDEN), 0);
  EXPECT_EQ(overwrite(), CommitOutcome::done);
  EXPECT_NE(::GetFileAttributesW(seen.report.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  ASSERT_NE(::SetFileAttributesW(seen.report.c_str(), FILE_ATTRIBUTE_NORMAL), 0);
}

}  // namespace
