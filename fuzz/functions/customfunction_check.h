// The checks the custom-function fuzz target runs on one input, shared with
// the test that replays the corpus.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads data as a key string and as the save strings of both kinds of custom
// function; aborts when an invariant breaks.
void checkCustomFunctionInput(const uint8_t *data, size_t size);
