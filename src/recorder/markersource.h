// The marker-source interface now lives below the recorder and the desktop.
#pragma once

#include "dictation/markersource.h"
