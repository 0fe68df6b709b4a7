// Opens a file as a dictation file and reads everything in it through
// mkfformat's interface, drives the recording's takes and edits on it, then
// makes a few changes and saves: what the fuzz target does with every input
// and what the regression test replays.
#pragma once

namespace mkffuzz {

// scratch is an existing folder for extracted files; it is emptied again.
void ReadEverything(const char *path, const char *scratch);

} // namespace mkffuzz
