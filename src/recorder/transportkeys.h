// The transport as keys drive it. A key cannot be held the way a hand
// control's button is, so Record, Play and the winding keys start on one
// press and stop on the next. The window's keys, the terminal's, the
// desktop's global keys and its media controls all press through here, so
// that they agree.
#pragma once

namespace recorder {

class Recorder;

enum class TransportKey {
    Record,      // records (a new file when none is open and Record's setting asks for one); again: stops
    Stop,        // a recording pauses in record ready; anything else stops
    Play,        // plays, or goes on recording from record ready; again: stops
    Rewind,      // winds back; again (or Fast Forward): stops winding
    FastForward, // winds on; again (or Rewind): stops winding
};

void pressTransportKey(Recorder &recorder, TransportKey key);

} // namespace recorder
