// The tutorial's spoken explanations: every page names a bare .wav file, and
// PlayTutorialSound finds it (the tutorial sound folder first, the program's
// own folder otherwise) and hands it to the platform's sound player. The two
// switches are process-wide values of the hand-control definitions; nothing
// in the components changes them, so the tutorial stays silent until the
// hosting program turns the sound on.
#pragma once

#include "platform/types.h"

#include <QString>

// Sounds play only while this is True. Starts False.
extern Boolean TutorialSoundEnabled;

// A folder searched first for sound files. Starts empty.
extern QString TutorialSoundFolder;

// Plays file (a bare name such as "Instructions.wav") in the background:
// from TutorialSoundFolder when the file is there, otherwise from the
// program's folder without checking that it exists there. Returns at once;
// any failure is silent.
void PlayTutorialSound(const QString &file);

// The spoken explanations that come with the program: share/dictkit/sounds
// beside the program's folder (an installation: <prefix>/bin/dictkit and
// <prefix>/share/dictkit/sounds) or one level further up (the build tree).
// Empty when there are none.
QString InstalledTutorialSoundFolder();

// Why the spoken explanations cannot be heard with TutorialSoundFolder as it
// is, in one line for the user; empty when it holds the sound of every page.
QString TutorialSoundProblem();
