/*
 * Generates the program's entry point, which creates and runs the application object.
 */
#include "app/TindraApplication.h"

START_JUCE_APPLICATION (TindraApplication)
