// Fuzz target: any text as a script of the simulated device. Parsing either
// gives steps or one error, never both, and never crashes.
#include "devicecontrol/simulatedscript.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const devicecontrol::ParsedScript s =
        devicecontrol::parseScript(QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!s.ok() && !s.steps.isEmpty())
        std::abort();
    for (const devicecontrol::ScriptStep &step : s.steps) {
        if (step.line < 1 || (step.kind == devicecontrol::ScriptStep::Wait && step.number < 0))
            std::abort();
    }
    return 0;
}
