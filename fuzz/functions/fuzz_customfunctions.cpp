// libFuzzer entry for the key-string parser and the custom functions' save
// strings.
#include "customfunction_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    checkCustomFunctionInput(data, size);
    return 0;
}
