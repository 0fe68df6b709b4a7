// Dictation files changed behind the library's back, as another program
// could change one that reaches a typist through a share: tables rebuilt
// with other column definitions or generated columns, objects added, values
// of other types, edit lists that do not hold together or that no recorder
// makes. Each starts from a real recording made through the library. Shared
// by the tests, the benchmark and the fuzz seeds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mkfhostile {

// The recording to start from: 16 kHz mono 16-bit, some seconds of plain
// audio, then takes recorded as a recorder records them (an empty edit, then
// blocks of 100 ms with the edit grown after each), inserts and overwrites
// spread over the audio, the last one undone; a few fields, a marker and
// embedded files.
struct Shape {
    int baseSeconds = 2;
    int takes = 4;
    int blocksPerTake = 3;
    int embeddedFiles = 2;
};

// Makes the recording at path (which must not exist); false when the
// library refused a step.
bool makeRecording(const std::string &path, const Shape &shape);

struct Case {
    std::string name;
    std::string sql;
};

// The changes, as SQL run on the recording. audioBytes is the recording's
// audio with the edits in force; cost scales the work each costly generated
// column or index expression does per row (a few microseconds per unit).
std::vector<Case> cases(std::int64_t audioBytes, int cost);
const Case *findCase(const std::vector<Case> &all, const std::string &name);

// Runs sql on the file with SQLite alone (no triggers or views of the file
// run); false, with SQLite's message in error, when it fails.
bool applySql(const std::string &path, const std::string &sql, std::string *error = nullptr);

} // namespace mkfhostile
