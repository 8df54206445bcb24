// Names of the temporary files that a new content is written into before it
// takes a file's place: short, of their own (not the file's name with a
// suffix, so that any name can be replaced), and told apart from every other
// file by their form, so that the ones left by killed runs can be found.
#pragma once

#include <cstdint>
#include <string>

constexpr char temporary_prefix[] = ".matice-";
constexpr char temporary_suffix[] = ".tmp";
// Earlier versions on Windows moved the old report aside under the
// temporary file's name with this suffix instead, for a moment that a kill
// could make for ever.
constexpr char backup_suffix[] = ".bak";

// Another name each call, from state; seed it with what differs between
// runs, such as the process id and the time.
std::string next_temporary_name(std::uint64_t& state);

// The name of that form for the number given: a name that every run derives
// alike from what it writes.
std::string temporary_name_for(std::uint32_t number);

// True only for a name of exactly the form of an earlier version's backup:
// the temporary form with backup_suffix.
bool is_backup_name(const std::string& name);

// True only for a name of exactly the form that next_temporary_name makes,
// so that a user's own file of a similar name is never taken for one.
bool is_temporary_name(const std::string& name);
