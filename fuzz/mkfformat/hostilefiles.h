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

// The schema changes the fuzz target makes to its inputs besides their
// bytes: the cases that cost little, columns given generated neighbours,
// number columns given text, fractions and blobs.
std::vector<std::string> schemaVariations();

// Applies one of them to the file at path when the input's last byte asks
// for it (one input in sixteen), chosen by the byte before: so that a kept
// input replays as it ran. False when none was applied.
bool varySchema(const std::string &path, const std::uint8_t *data, std::size_t size);

// Runs sql on the file with SQLite alone (no triggers or views of the file
// run); false, with SQLite's message in error, when it fails.
bool applySql(const std::string &path, const std::string &sql, std::string *error = nullptr);

} // namespace mkfhostile
