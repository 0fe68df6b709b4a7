// The checks of the import fuzz target, shared with the test that replays
// its corpus: arbitrary bytes as a WAV file to import and as a field file to
// read into a new dictation file.
#pragma once

#include <cstddef>
#include <cstdint>

void CheckImports(const std::uint8_t *data, std::size_t size, const char *scratch_folder);
