#!/usr/bin/python3
"""What the on-screen keyboard plays, recorded from a private sound server:
the sine tone at start, the grand piano preset, its root note, and Reset."""

import os
import sys
import time

import numpy as np

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import cents, note_frequency  # noqa: E402

HOLD = 0.8           # seconds a key is held: enough sound to measure
AFTER_RELEASE = 0.6  # recorded after the release, so that the note's end is in the recording
SKIP = 0.05          # the onset is left out of the analysis
ANALYSED = 0.6       # seconds analysed, all while the key is still down

SINE_PEAK = 0.15     # at full velocity
SINE_CENTS = 5
# A pure tone has no harmonics; these bounds are far apart on purpose.
PURE_HARMONICS = 1e-6
RICH_HARMONICS = 1e-3

# After a control has visibly changed, its queued change notification still
# has to run on the message thread before a key uses the new sound.
SETTLE = 0.3


class Note:
    """One key press as recorded: the steady part of the note and its level."""

    def __init__(self, test, samples, key):
        span = harness.sounding_range(samples)
        test.assertIsNotNone(span, "key %d played nothing" % key)
        start, end = span
        rate = harness.RATE
        test.assertGreater(end - start, (SKIP + ANALYSED) * rate,
                           "key %d sounded for only %.2f s while held %.1f s"
                           % (key, (end - start) / rate, HOLD))
        # Silence at the end: the note stops once the key is up.
        test.assertLess(end, len(samples) - 0.1 * rate,
                        "key %d still sounds %.1f s after its release" % (key, AFTER_RELEASE))
        steady = samples[start + int(SKIP * rate):start + int((SKIP + ANALYSED) * rate)]
        self.left, self.right = steady[:, 0], steady[:, 1]
        self.peak = float(np.max(np.abs(steady)))
        self.all_peak = float(np.max(np.abs(samples)))
        self.frequency = harness.dominant_frequency(self.left)
        self.harmonics = harness.harmonic_ratio(self.left, self.frequency)

    def __str__(self):
        return "%.2f Hz, peak %.4f, harmonics/fundamental %.2e" % (
            self.frequency, self.peak, self.harmonics)


class SoundTest(harness.TindraTestCase):
    with_sound = True

    def play(self, session, key):
        x, y, velocity = harness.white_key_press_point(key)
        recording = session.record()
        session.hold(x, y, HOLD)
        time.sleep(AFTER_RELEASE)
        note = Note(self, recording.stop(), key)
        note.velocity = velocity
        print("  key %d: %s" % (key, note), file=sys.stderr)
        return note

    def assertSine(self, note, key):
        expected = note_frequency(key)
        self.assertLess(abs(cents(note.frequency, expected)), SINE_CENTS,
                        "key %d plays %s, expected a sine at %.2f Hz" % (key, note, expected))
        self.assertLess(note.harmonics, PURE_HARMONICS, "key %d is not a pure sine: %s" % (key, note))
        # The voice's level follows the velocity, which the key gets from how
        # far down it is pressed.
        self.assertAlmostEqual(note.peak, SINE_PEAK * note.velocity, delta=0.05 * SINE_PEAK,
                               msg="sine level of key %d" % key)
        np.testing.assert_allclose(note.right, note.left, atol=1e-3,
                                   err_msg="both channels carry the same sine")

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
