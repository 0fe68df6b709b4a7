// Nothing but the recorder's own operations, which decide what each does in
// each state (recorder.h); a key only adds that its second press is the
// release a key cannot give.
#include "recorder/transportkeys.h"

#include "functions/buttonoptions.h"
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
        recorder.startRecording(IsButtonOptionOn(ReadButtonOption(QStringLiteral("Record_Button"), 1)));
        return;
    case TransportKey::Stop:
        recorder.stop();
        return;
    case TransportKey::Play:
        if (state == Transport::Playing)
            recorder.stop();
        else
            recorder.play();
        return;
    case TransportKey::Rewind:
    case TransportKey::FastForward:
        if (winding)
            recorder.endWinding();
        else
            recorder.startWinding(key == TransportKey::FastForward);
        return;
    }
}

} // namespace recorder
