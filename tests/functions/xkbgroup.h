#pragma once

// Makes group (0 the first layout) the active one; false where the X server
// refused or has no such group.
bool lockKeyboardGroup(int group);
