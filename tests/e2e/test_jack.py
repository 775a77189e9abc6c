#!/usr/bin/python3
"""Tindra played from a MIDI keyboard through JACK, end to end: a private
JACK server with the dummy backend, Tindra switched to JACK in Setup as a
user would, MIDI sent to its own midi_in port and its output ports recorded
by another JACK client. Then the server is killed under a sounding note and
started again. Expect xruns on a busy machine: the sound is judged, frame by
frame, not the xrun count."""

import math
import os
import sys
import time

import numpy as np

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import jackclient  # noqa: E402
from jackclient import controller, note_off, note_on  # noqa: E402

# The device selector, 500 px wide at (200, 125) on the panel: its device type
# box spans 0.35 to 0.95 of its width, 15 px from its top, 24 px high. Its
# items are the drivers in JUCE's order.
DEVICE_TYPE_BOX = (375, 140, 300, 24)
JACK_ITEM = 2
SELECTOR = (200, 125, 500, 475)

PERIOD = 1024
RATE = 48000
C4, E4 = 72, 76
C4_HZ = 523.25
SINE_PEAK = harness.SINE_PEAK  # at full velocity
# The sine voice's release: 0.99 per sample down to 0.005, 528 samples.
RELEASE = 528
# From a MIDI event's frame to the note's effect at the output: one period
# through the collector, one more where the collector's spread or a late
# cycle pushes it on, and a spare one for a busy machine.
REACTION = 3 * PERIOD
HOLD = 0.5  # seconds a key is held
# A file whose rate is not the server's, played on its own key, a fifth up and two octaves up (36 kHz,
# above what 48 kHz can carry: it must vanish, not fold back to 12 kHz).
FILE_RATE = 44100
FILE_TONE_HZ = 9000
FILE_TONE_LEVEL = 10 ** (-6 / 20)  # sox's sine at -6 dB
TRANSPOSED_KEYS = (C4, C4 + 7, C4 + 24)
SPUR_LIMIT_DB = -90.0


def choose_driver(session, item):
    """Opens the device type box's popup and clicks a driver in it."""
    session.choose_from_combo(DEVICE_TYPE_BOX, item)


def switch_to_jack(test, session, keyboard):
    """Setup, then JACK in the device type box; waits for Tindra's outputs."""
    before = session.wait_until_still(SELECTOR)
    session.click_control(harness.SETUP_BUTTON)
    session.wait_for_change(SELECTOR, before, "the device selector to appear")
    session.save_screenshot("setup")
    choose_driver(session, JACK_ITEM)
    jackclient.wait_until(keyboard.tindra_outputs, jackclient.TIMEOUT, "Tindra's audio outputs in JACK")
    session.save_screenshot("setup-jack")
    # Setup again hides the selector.
    session.click_control(harness.SETUP_BUTTON)
    session.wait_until_still()


def tone_level(x, hz, rate):
    """Amplitude of the sinusoid at hz, from a Hann-windowed DFT at that frequency."""
    w = np.hanning(len(x))
    phasor = np.exp(-2j * np.pi * hz / rate * np.arange(len(x)))
    return 2 * abs(np.sum(x * w * phasor)) / np.sum(w)


def strongest_spur(x, hz, rate):
    """Amplitude of the strongest spectral peak in 20 Hz-20 kHz outside the tone's main lobe (none
    left out for hz None): a Kaiser-windowed FFT, side lobes 150 dB down."""
    n = 1 << int(np.log2(len(x)))
    w = np.kaiser(n, 16.0)
    levels = np.abs(np.fft.rfft(x[:n] * w)) * 2 / np.sum(w)
    freqs = np.arange(len(levels)) * rate / n
    keep = (freqs >= 20) & (freqs <= 20000)
    if hz is not None:
        keep &= np.abs(freqs - hz) > 8 * rate / n
    return float(np.max(levels[keep]))


def decibels(level, reference):
    return 20 * math.log10(max(level, 1e-12) / reference)


class Played:
    """One key: its onset, its level while held, and when it fell silent."""

    def __init__(self, test, recording, on_frame, off_frame, rate):
        self.onset = recording.onset(on_frame)
        test.assertIsNotNone(self.onset, "the note sent at frame %d played nothing" % on_frame)
        test.assertLess(self.onset - on_frame, REACTION,
                        "the note started %d frames after its event" % (self.onset - on_frame))
        steady = recording.steady(self.onset + PERIOD, HOLD - 2 * PERIOD / rate)
        test.assertGreater(len(steady), rate * 0.1, "too few frames recorded while the key was held")
        self.peak = float(np.max(np.abs(steady)))
        self.frequency = harness.dominant_frequency(steady[:, 0], rate)
        self.harmonics = harness.harmonic_ratio(steady[:, 0], self.frequency, rate=rate)
        self.left, self.right = steady[:, 0], steady[:, 1]
        self.silent_from = recording.quiet_from(off_frame) if off_frame is not None else None

    def __str__(self):
        return "%.2f Hz, peak %.4f" % (self.frequency, self.peak)


class JackTest(harness.TindraTestCase):

    def start_on_jack(self, period=PERIOD):
        """A JACK server, Tindra on a display, its MIDI port up, and Tindra's
        sound switched to JACK in Setup; returns (server, session, keyboard)."""
        session = harness.Session(self.executable)
        server = jackclient.JackServer(session.tmp, period=period, rate=RATE)
        # Tindra quits before its server stops.
        self.addCleanup(server.stop)
        self.addCleanup(session.close)
        server.start()
        session.start_app()
        session.wait_for_main_window()
        session.wait_for_start_up()
        keyboard = jackclient.Keyboard()
        self.addCleanup(keyboard.close)
        jackclient.wait_until(keyboard.has_midi_port, jackclient.TIMEOUT, "Tindra's midi_in port")
        switch_to_jack(self, session, keyboard)
        keyboard.connect()
        self.wait_for_sound(session, keyboard, "after the switch")
        return server, session, keyboard

    def wait_for_sound(self, session, keyboard, when):
        """Plays a note until it sounds, so that what follows is measured on a Tindra whose JACK audio runs."""
        self.assertIsNotNone(keyboard.first_sound(C4)[1],
                             "%s: Tindra on JACK plays nothing within %.0f s" % (when, jackclient.FIRST_NOTE_WAIT))
        session.wait_until_still()

    def play(self, keyboard, before=(), during=(), after=(), hold=HOLD, settle=0.4):
        """Sends the `before` events with the key down, holds it, sends
        `during`, releases the key, then `after`; returns the recording and
        the frames of the note-on and of the last event."""
        keyboard.start_recording()
        time.sleep(0.1)
        frames = [keyboard.send(data) for data in before]
        time.sleep(hold)
        frames += [keyboard.send(data) for data in during]
        time.sleep(hold)
        frames += [keyboard.send(data) for data in after]
        time.sleep(settle)
        recording = keyboard.stop_recording()
        print("  %d of %d frames missed" % (recording.missed, len(recording.samples)), file=sys.stderr)
        return recording, frames

    def assertSilentSoon(self, played, event_frame, what):
        self.assertLess(played.silent_from - event_frame, REACTION + RELEASE,
                        "%s: still sounding %d frames after the event" % (what, played.silent_from - event_frame))

    def test_a_midi_keyboard_plays_tindra_through_jack(self):
        server, session, keyboard = self.start_on_jack()
        rate = keyboard.rate
        self.assertEqual(rate, RATE)

        # Note 72 at two velocities: C5's pitch, the level following the velocity.
        levels = {}
        for velocity in (127, 64):
            with self.subTest(case="velocity %d" % velocity):
                key_area = harness.white_key_press_point(C4)[:2]
                before = session.panel_shot((key_area[0] - 3, key_area[1] - 20, 6, 20))
                keyboard.start_recording()
                on = keyboard.send(note_on(C4, velocity))
                time.sleep(HOLD)
                shown = session.panel_shot((key_area[0] - 3, key_area[1] - 20, 6, 20))
                off = keyboard.send(note_off(C4))
                time.sleep(0.4)
                recording = keyboard.stop_recording()
                played = Played(self, recording, on, off, rate)
                print("  velocity %d: %s" % (velocity, played), file=sys.stderr)
                harness.assert_sine(self, played, C4, velocity / 127, level_tolerance=0.02, channel_tolerance=1e-4)
                self.assertSilentSoon(played, off, "note-off")
                # The on-screen keyboard shows the key down while it is held.
                self.assertFalse(np.array_equal(before, shown), "key 72 does not show as pressed")
                levels[velocity] = played.peak
        if len(levels) == 2:
            self.assertAlmostEqual(levels[64] / levels[127], 64 / 127, delta=0.01, msg="level ratio")

        # Every channel plays.
        for channel in (2, 10, 16):
            with self.subTest(case="channel %d" % channel):
                recording, (on, off) = self.play(keyboard, before=[note_on(C4, 100, channel)],
                                                 after=[note_off(C4, channel)])
                played = Played(self, recording, on, off, rate)
                self.assertAlmostEqual(played.peak, SINE_PEAK * 100 / 127, delta=0.02 * SINE_PEAK)
                self.assertSilentSoon(played, off, "note-off on channel %d" % channel)

        # The sustain pedal holds a released key until it lifts.
        with self.subTest(case="sustain"):
            recording, (on, pedal_down, off, pedal_up) = self.play(
                keyboard, before=[note_on(C4, 127), controller(64, 127)],
                during=[note_off(C4)], after=[controller(64, 0)])
            played = Played(self, recording, on, None, rate)
            held = recording.peak(off + REACTION, pedal_up)
            self.assertAlmostEqual(held, SINE_PEAK, delta=0.02 * SINE_PEAK,
                                   msg="the released key under the pedal")
            self.assertSilentSoon(Played(self, recording, on, pedal_up, rate), pedal_up, "pedal up")

        # All notes off silences two held keys.
        with self.subTest(case="all notes off"):
            recording, (on, on2, all_off) = self.play(
                keyboard, before=[note_on(C4, 127), note_on(E4, 127)], during=[controller(123, 0)],
                after=[])
            both = recording.peak(on2 + REACTION, all_off)
            self.assertGreater(both, 1.5 * SINE_PEAK, "two keys sounding together")
            silent = recording.quiet_from(all_off)
            self.assertLess(silent - all_off, REACTION + RELEASE, "still sounding after all notes off")
            keyboard.send(note_off(C4))
            keyboard.send(note_off(E4))

        self.assertQuitsCleanly(session)

    def test_a_file_at_another_rate_plays_transposed_without_aliases(self):
        server, session, keyboard = self.start_on_jack()
        rate = keyboard.rate
        path = harness.make_tone_file(os.path.join(session.tmp, "tone-9k.wav"), FILE_TONE_HZ, seconds=3.0,
                                      rate=FILE_RATE, channels=2, bits=32, floating=True)
        session.drop_file_and_wait(path)
        self.assertFalse(session.message_boxes(), "the tone file was refused")
        session.wait_until_still()

        own_level = None
        for key in TRANSPOSED_KEYS:
            hz = FILE_TONE_HZ * 2 ** ((key - C4) / 12)
            audible = hz < rate / 2
            with self.subTest(key=key):
                # A cycle that Tindra renders late on a busy machine cuts into the recorded tone and
                # shows as spurs: such a take is played again, twice at most.
                for attempt in range(3):
                    recording, (on, off) = self.play(keyboard, before=[note_on(key, 127)], after=[note_off(key)])
                    # From a period into the note (the tone two octaves up never starts) to its note-off.
                    onset = recording.onset(on) if audible else None
                    start = (onset if onset is not None else on + REACTION) + PERIOD
                    steady = recording.steady(start, (off - start) / rate)
                    self.assertGreater(len(steady), rate * 0.1, "too few frames recorded while the key was held")
                    left = steady[:, 0]
                    level = tone_level(left, hz, rate) if audible else None
                    if key == C4:
                        own_level = level
                    reference = own_level if own_level is not None else FILE_TONE_LEVEL
                    spur_db = decibels(strongest_spur(left, hz if audible else None, rate), reference)
                    print("  key %d (%.0f Hz), take %d: level %s, strongest spur %.1f dB"
                          % (key, hz, attempt + 1, "%.4f" % level if audible else "-", spur_db), file=sys.stderr)
                    if spur_db <= SPUR_LIMIT_DB:
                        break
                self.assertTrue(np.allclose(steady[:, 0], steady[:, 1], atol=1e-6), "the two outputs differ")
                self.assertLessEqual(spur_db, SPUR_LIMIT_DB, "strongest spur beside key %d's tone" % key)
                if audible:
                    self.assertAlmostEqual(decibels(level, FILE_TONE_LEVEL), 0.0, delta=0.1,
                                           msg="key %d's level against the file's" % key)

        self.assertQuitsCleanly(session)

    def test_killing_the_server_under_a_note_and_starting_it_again(self):
        server, session, keyboard = self.start_on_jack()
        keyboard.start_recording()
        on = keyboard.send(note_on(C4, 127))
        time.sleep(HOLD)
        recording = keyboard.stop_recording()
        self.assertIsNotNone(recording.onset(on), "the note played nothing before the server was killed")

        server.kill()
        keyboard.abandon()
        time.sleep(1.5)
        self.assertTrue(session.is_running(), "tindra ended with the JACK server:\n" + session.log_text("tindra"))
        busy = cpu_share(session, 2.0)
        print("  CPU use without a JACK server: %.0f %% of a core" % (100 * busy), file=sys.stderr)
        self.assertLess(busy, 0.5, "tindra keeps a core busy without its JACK server")
        session.save_screenshot("server-gone")

        # A new server: the MIDI port and the sound come back by themselves.
        server.start()
        keyboard = jackclient.Keyboard()
        self.addCleanup(keyboard.close)
        jackclient.wait_until(keyboard.has_midi_port, jackclient.TIMEOUT, "Tindra's midi_in port to come back")
        keyboard.connect()
        self.assertTrue(session.is_running())
        self.wait_for_sound(session, keyboard, "after the restart")
        recording, (on, off) = self.play(keyboard, before=[note_on(C4, 127)], after=[note_off(C4)])
        played = Played(self, recording, on, off, keyboard.rate)
        self.assertLess(abs(harness.cents(played.frequency, C4_HZ)), 5, "after the restart: %s" % played)
        self.assertAlmostEqual(played.peak, SINE_PEAK, delta=0.02 * SINE_PEAK)
        self.assertQuitsCleanly(session)


def cpu_share(session, seconds):
    def cpu():
        with open("/proc/%d/stat" % session.app.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    before, since = cpu(), time.monotonic()
    time.sleep(seconds)
    return (cpu() - before) / (time.monotonic() - since)


if __name__ == "__main__":
    harness.main()
