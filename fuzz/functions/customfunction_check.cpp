// Save strings and key strings come from the settings store, which users may
// edit by hand: none of them may crash the parsers, and whatever a send-key
// function builds from its own key tables must always be typeable.
#include "customfunction_check.h"

#include "functions/clsRunProgram.h"
#include "functions/clsSendKeyFunction.h"
#include "platform/error.h"
#include "platform/keysender.h"

#include <QString>

#include <cstdlib>
#include <memory>

namespace {

[[noreturn]] void broken(const char *what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

} // namespace

void checkCustomFunctionInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    try {
        platform::parseKeyString(text);
    } catch (const platform::PlatformError &) {
        // A string the sender cannot type is refused; that is all it may do.
    }

    // One sender for the whole run, emptied for each input: it keeps every
    // keystroke it is sent, and a run of millions of inputs would otherwise
    // grow without end (and hide real leaks from libFuzzer's leak check).
    static const auto recorder = std::make_shared<platform::RecordingKeySender>();
    recorder->clear();
    platform::setCurrentKeySender(recorder);

    clsSendKeyFunction keys;
    if (keys.restore(text)) {
        clsSendKeyFunction again;
        if (!again.restore(keys.getSaveString()) || again.key_code != keys.key_code || again.shift_state != keys.shift_state)
            broken("a send-key save string does not read back");
        try {
            keys.sendKeystring();
        } catch (const platform::PlatformError &) {
            broken("a send-key function built a key string its sender refuses");
        }
    }
    keys.getDisplayText();
    keys.getName();
    keys.getDescription();

    clsRunProgram program;
    if (program.restore(text)) {
        if (program.display_text.contains(QLatin1Char('?')) || program.program_path.contains(QLatin1Char('?')))
            broken("a run-program part holds the separator");
    }
    program.getSaveString();
    program.getDescription();
}
