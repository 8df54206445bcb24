// The names and places of the lock files that a new content is written into
// before it takes a file's place: short, of their own (not the file's name
// with a suffix, so that any name can be replaced), and told apart from
// every other file by their form, so that the ones left by killed runs can
// be found.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

constexpr char lock_prefix[] = ".matice-";
constexpr char lock_suffix[] = ".tmp";

// The name of that form for the number given.
std::string lock_name_with(std::uint32_t number);

// The name of the lock file of a file named name, which every run derives
// alike: the number is FNV-1a over the UTF-16 units of the name in capitals,
// so that two spellings that a case-blind file system takes for one file
// (VYSLEDOK.TXT, vysledok.txt, ŠKOLA.txt, škola.txt) share one lock. The
// capitals are those of ASCII and of the Latin-1 and Latin Extended-A
// letters, which hold every Slovak letter; both systems fold alike. On Linux
// a byte that is not UTF-8 stands for itself and is never folded.
std::string lock_name_for(const std::filesystem::path& name);

// True only for a name of exactly the form that lock_name_with makes,
// so that a user's own file of a similar name is never taken for one.
bool is_lock_name(const std::string& name);

// The folder that holds file, "." for a bare name: where its lock file goes.
std::filesystem::path folder_of(const std::filesystem::path& file);

// The lock file of file, beside it.
std::filesystem::path lock_file_of(const std::filesystem::path& file);
