// JUCE's Windows Media format, which JUCE leaves out of MinGW builds only because MinGW's headers lack
// one error code and JUCE does not ask for the COM helpers it needs there. Compiled here on its own, with
// both supplied; it reads through Windows' own Windows Media reader (wmvcore.dll), loaded when used.
#define JUCE_CORE_INCLUDE_COM_SMART_PTR 1
#define JUCE_CORE_INCLUDE_NATIVE_HEADERS 1
#include <juce_audio_formats/juce_audio_formats.h>

#include <wmsdk.h>

#ifndef NS_E_NO_MORE_SAMPLES
# define NS_E_NO_MORE_SAMPLES static_cast<HRESULT> (0xC00D0BCFL)
#endif

#include <juce_audio_formats/codecs/juce_WindowsMediaAudioFormat.cpp>
