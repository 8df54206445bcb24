// The output stage: whether the report's file exists, the overwrite /
// append / new-name dialogue, and writing the report so that a failure
// leaves what was there.
#pragma once

#include <functional>
#include <string>

#include "char_source.h"
#include "paths.h"

// Where the dialogue reads its answers and shows its prompts and notices.
// show must put the text before the user at once: an answer is read next,
// or the run waits.
struct Dialogue {
  CharSource& answers;
  std::function<void(const std::string& text)> show;
};

// What saving the report came to: saved, or the message that says why not.
struct SavedReport {
  bool saved;
  std::string message;  // UTF-8; may hold the name the user typed
};

// Chooses the file, asking when it is there already, writes the report into
// it whole or not at all, and when a first write meets a file that another
// run wrote meanwhile, asks about that file as if it had been there from the
// start. A wait for another writer's lock is told once after about a
// second, and once more after about half a minute.
SavedReport save_report(const std::string& report, const ProgramPaths& paths,
                        const std::string& output_name, const Dialogue& dialogue);
