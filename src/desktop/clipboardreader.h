// The clipboard and the selection as marker contents. Needs a Gui
// application (QGuiApplication or QApplication) on the session's display.
#pragma once

#include "dictation/markersource.h"

namespace desktop {

// "Paste Clipboard": whatever it holds, best first: an image, a copied file
// (attached), formatted text, plain text.
recorder::MarkerFetch clipboardContent();
// "Paste Image": the clipboard's image only.
recorder::MarkerFetch clipboardImage();
// "Paste Rich Text" / "Paste Plain Text": the text selected in the active
// window, from the primary selection. Where the desktop keeps no selection
// for other programs (Wayland without it), text copied to the clipboard is
// taken instead, or the message says to copy it.
recorder::MarkerFetch selectedText(bool rich);

} // namespace desktop
