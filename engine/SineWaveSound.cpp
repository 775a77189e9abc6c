/*
 * Both answers are unconditional, so no note is turned away here.
 */
#include "engine/SineWaveSound.h"

bool SineWaveSound::appliesToNote (int) { return true; }

bool SineWaveSound::appliesToChannel (int) { return true; }
