// The check that the BMP fuzz target runs on every input, shared with the
// test that replays the kept inputs: decode under small limits; whatever
// decodes must survive being written as BMP and read back, pixel for pixel.
#pragma once

#include <cstddef>
#include <cstdint>

// Returns normally for inputs that are handled (decoded or cleanly refused);
// aborts when a written image reads back different.
void checkBmpInput(const uint8_t *data, size_t size);
