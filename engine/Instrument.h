#pragma once

#include <array>
#include <cstddef>

/** What the instrument is made of: its presets, the root notes it offers and how much of a sample it
    keeps. The engine, the panel, the tests and the benchmarks all take these from here. */
namespace tindra
{
/** A preset, by its item id in the preset box. */
enum PresetId : int
{
    sinePreset = 1,
    pianoPreset = 2,
    violaPreset = 3,
    taikoPreset = 4
};

struct Preset
{
    PresetId id;
    const char* name;     // the preset box's item, translated once when the box is filled
    const char* infoText; // shown beside the controls when the preset is chosen (note "TaiKo")
};

inline constexpr std::array<Preset, 4> presets { { { sinePreset, "Sine Wave", "Sine Wave" },
                                                   { pianoPreset, "Grand Piano", "Grand Piano" },
                                                   { violaPreset, "Solo Viola", "Solo Viola" },
                                                   { taikoPreset, "Drum Taiko", "Drum TaiKo" } } };

/** A root note the user can pick, by its item id (its index here plus one) in the root box. */
struct RootItem
{
    const char* name;
    int note;
};

// The natural notes from A2 to E5; C4 is MIDI note 72.
inline constexpr std::array<RootItem, 19> rootItems { { { "A2", 57 },
                                                        { "B2", 59 },
                                                        { "C3", 60 },
                                                        { "D3", 62 },
                                                        { "E3", 64 },
                                                        { "F3", 65 },
                                                        { "G3", 67 },
                                                        { "A3", 69 },
                                                        { "B3", 71 },
                                                        { "C4", 72 },
                                                        { "D4", 74 },
                                                        { "E4", 76 },
                                                        { "F4", 77 },
                                                        { "G4", 79 },
                                                        { "A4", 81 },
                                                        { "B4", 83 },
                                                        { "C5", 84 },
                                                        { "D5", 86 },
                                                        { "E5", 88 } } };

/** The root note of every new sample: C4. */
inline constexpr int defaultRootItem = 10;
inline constexpr int defaultRootNote = 72;
static_assert (rootItems[defaultRootItem - 1].note == defaultRootNote);

/** The item id of a root note's name ("C3" -> 3), or 0 when there is none. */
constexpr int rootItemNamed (const char* name)
{
    for (int i = 0; i < static_cast<int> (rootItems.size()); ++i)
    {
        int c = 0;

        while (name[c] != 0 && name[c] == rootItems[static_cast<std::size_t> (i)].name[c])
            ++c;

        if (name[c] == 0 && rootItems[static_cast<std::size_t> (i)].name[c] == 0)
            return i + 1;
    }

    return 0;
}

/** The MIDI note that a root-note item stands for; any other id (0 when nothing is selected) stands
    for the default. */
constexpr int rootNoteForItem (int itemId)
{
    return itemId >= 1 && itemId <= static_cast<int> (rootItems.size())
               ? rootItems[static_cast<std::size_t> (itemId - 1)].note
               : defaultRootNote;
}

/** The item id of a root note in the root box, or 0 for a note that the box does not offer. */
constexpr int rootItemForNote (int note)
{
    for (std::size_t i = 0; i < rootItems.size(); ++i)
        if (rootItems[i].note == note)
            return static_cast<int> (i) + 1;

    return 0;
}

/** A sample keeps at most its first minute. */
inline constexpr double maxSampleSeconds = 60.0;

/** The rates of the samples it plays: what sound devices play, from telephone rates to 768 kHz. */
inline constexpr double minSampleRate = 1000.0;
inline constexpr double maxSampleRate = 768000.0;
} // namespace tindra
