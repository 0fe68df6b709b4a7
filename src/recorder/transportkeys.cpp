// Nothing but the recorder's own operations: what a press does depends on
// the transport's state alone. A recording is never ended by Play or the
// winding keys, only by Record and Stop, so a stray key cannot cut it short.
#include "recorder/transportkeys.h"

#include "host/settings.h"
#include "recorder/recorder.h"

namespace recorder {

void pressTransportKey(Recorder &recorder, TransportKey key)
{
    const Transport state = recorder.state();
    const bool winding = state == Transport::Rewinding || state == Transport::FastForwarding;
    switch (key) {
    case TransportKey::Record:
        if (state == Transport::Recording) {
            recorder.stopRecording();
            return;
        }
        // "Create a new file if no file is already open", Record's first option.
        recorder.startRecording(
            ParseSettingNumber(GetSettingValue(GetOptionKey(QStringLiteral("Record_Button"), 1), 0)).value_or(0) != 0);
        return;
    case TransportKey::Stop:
        if (state == Transport::Recording)
            recorder.stopRecording(true);
        else
            recorder.stop();
        return;
    case TransportKey::Play:
        switch (state) {
        case Transport::Playing: recorder.stop(); return;
        case Transport::RecordReady: recorder.startRecording(false); return;
        case Transport::Recording: return;
        default: recorder.play(); return;
        }
    case TransportKey::Rewind:
    case TransportKey::FastForward:
        if (winding)
            recorder.endWinding(false);
        else if (state != Transport::Recording)
            recorder.startWinding(key == TransportKey::FastForward);
        return;
    }
}

} // namespace recorder
