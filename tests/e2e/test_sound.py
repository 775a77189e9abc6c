#!/usr/bin/python3
"""What the on-screen keyboard plays, recorded from a private sound server:
the sine tone at start, the grand piano preset, its root note, and Reset."""

import os
import sys
import time

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import RICH_HARMONICS, cents, note_frequency  # noqa: E402

# After a control has visibly changed, its queued change notification still
# has to run on the message thread before a key uses the new sound.
SETTLE = 0.3


class SoundTest(harness.TindraTestCase):
    with_sound = True

    def play(self, session, key):
        return session.play_key(self, key)

    def test_keys_play_the_sine_tone_at_their_pitch(self):
        session = self.start()
        session.wait_for_start_up()
        # C4 of the instrument's naming (the root box's default), an octave
        # below it, and the tuning note A.
        for key in (72, 60, 81):
            with self.subTest(key=key):
                self.assertSine(self.play(session, key), key)
        self.assertQuitsCleanly(session)

    def test_piano_preset_root_note_and_reset(self):
        session = self.start()
        session.wait_for_start_up()
        self.assertSine(self.play(session, 72), 72)

        # Grand Piano: the info label shows the new name once the sample is loaded.
        label = session.panel_shot(harness.INFO_LABEL)
        session.choose_from_combo(harness.PRESET_BOX, harness.PRESET_ITEMS["Grand Piano"])
        session.wait_for_change(harness.INFO_LABEL, label, "the info label to show the piano")
        session.save_screenshot("piano")
        piano = self.play(session, 72)
        self.assertLess(abs(cents(piano.frequency, note_frequency(72))), 30,
                        "the piano at its root key: %s" % piano)
        self.assertGreater(piano.harmonics, RICH_HARMONICS,
                           "the piano sounds like a pure tone: %s" % piano)
        self.assertGreater(piano.peak, 0.05, "piano level: %s" % piano)
        self.assertLess(piano.all_peak, 1.0, "the piano clips")

        # Root C3: key 60 now plays the recording at the pitch key 72 played.
        root = session.panel_shot(harness.ROOT_BOX)
        session.choose_from_combo(harness.ROOT_BOX, harness.ROOT_ITEMS["C3"])
        session.wait_for_change(harness.ROOT_BOX, root, "the root box to show C3")
        time.sleep(SETTLE)
        session.save_screenshot("root-c3")
        lower = self.play(session, 60)
        self.assertLess(abs(cents(lower.frequency, piano.frequency)), 10,
                        "key 60 with root C3 plays %s; key 72 with root C4 played %.2f Hz"
                        % (lower, piano.frequency))
        self.assertGreater(lower.harmonics, RICH_HARMONICS, "key 60 with root C3: %s" % lower)

        # Reset: the sine again, although the root box was on another note.
        label = session.panel_shot(harness.INFO_LABEL)
        session.click_control(harness.RESET_BUTTON)
        session.wait_for_change(harness.INFO_LABEL, label, "the info label to show the sine")
        time.sleep(SETTLE)
        session.save_screenshot("reset")
        self.assertSine(self.play(session, 72), 72)

        self.assertQuitsCleanly(session)


if __name__ == "__main__":
    harness.main()
