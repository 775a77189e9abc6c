#!/usr/bin/python3
"""The Windows build under Wine: its window, its Chinese captions and the
English ones after a click on the language button, what its keys play with the
sine, a compiled-in recording, files dropped on it and one chosen in the Open
dialog (recorded at a private PulseAudio server through Wine's "Windows
Audio"), the "Sorry" box of a file it cannot read, closing it; the VST3 module,
which plays a note in a small host of the tests; and the installer, which
installs silently into a fresh prefix from which the program starts.

Usage: test_windows.py FOLDER/Tindra.exe INSTALLER.exe VST3_HOST.exe [unittest options]
where FOLDER holds VST3/Tindra.vst3 too, and VST3_HOST.exe is tindra_vst3_play_note
(tests/windows).
"""

import os
import sys

import numpy as np

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import wine  # noqa: E402
from harness import LIGHTGREY, PANEL_H, PANEL_W, RICH_HARMONICS, cents, note_frequency  # noqa: E402
from test_drop import DropChecks, make_tone  # noqa: E402
from test_window import GREY_POINTS, PICTURE, near  # noqa: E402


# The captions of the control row's buttons: dark ink on light grey.
CAPTIONS = [harness.SETUP_BUTTON, harness.LOAD_BUTTON, harness.RESET_BUTTON, harness.ABOUT_BUTTON,
            harness.LANGUAGE_BUTTON]


# How far a compiled-in recording's pitch may be from its root key's: a real instrument's tuning.
RECORDING_CENTS = 30

# Files dropped on the window, each a tone of its own, and what each must play at key 72, its root.
DROPPED_FILES = [("tone.flac", 440.0), ("memo.m4a", 392.0)]
# A file chosen in the dialog, and what it plays at key 72.
CHOSEN_FILE = ("chosen.ogg", 349.23)


def ink(shot):
    """Pixels of text: much darker than the buttons' light grey."""
    return np.all(shot.astype(int) < 120, axis=-1)


def ink_width(shot):
    columns = np.nonzero(ink(shot).any(axis=0))[0]
    return int(columns[-1] - columns[0] + 1) if len(columns) else 0


def green_share(shot):
    """The share of a button's pixels that are green: the language button is green while it is on, in Chinese."""
    r, g, b = (shot[..., i].astype(int) for i in range(3))
    return float(((g > r + 40) & (g > b + 40)).mean())


class WindowsTest(DropChecks, harness.TindraTestCase):
    with_sound = True
    prefix = None

    @classmethod
    def setUpClass(cls):
        display = wine.start_display_only()
        try:
            cls.prefix = wine.WinePrefix(display.display_name)
        finally:
            display.close()

    @classmethod
    def tearDownClass(cls):
        if cls.prefix is not None:
            cls.prefix.close()

    def start(self, args=(), executable=None, prefix=None):
        session = wine.WineSession(executable or self.executable, prefix or self.prefix, sound=self.with_sound)
        self.addCleanup(session.close)
        session.start_app(args)
        session.wait_for_main_window()
        return session

    def play(self, session, key):
        return session.play_key(self, key)

    def test_window_colours_and_chinese_captions(self):
        session = self.start()
        x, y, w, h = session.window_rect(session.window)
        self.assertEqual((w, h), (PANEL_W, PANEL_H), "the window's content size")
        panel = session.wait_for_start_up()
        session.save_screenshot("chinese")

        for px, py in GREY_POINTS:
            self.assertTrue(near(panel[py, px], LIGHTGREY),
                            "pixel %s is %s, not light grey" % ((px, py), panel[py, px]))
        px, py, pw, ph = PICTURE
        picture = panel[py:py + ph, px:px + pw]
        self.assertGreater(picture.std(), 20, "the picture area is nearly flat")
        mean = picture.reshape(-1, 3).mean(axis=0)
        self.assertGreater(mean[2], mean[0] + 30, "the picture is not blue-toned: mean %s" % mean)

        chinese = [session.panel_shot(rect) for rect in CAPTIONS]
        for rect, shot in zip(CAPTIONS, chinese):
            self.assertGreater(ink(shot).sum(), 20, "no caption on the button at %s" % (rect,))
        # 设置, 重置 and 关于 are two characters each on buttons of one width: a face without Chinese
        # glyphs draws each of them as the same two empty boxes.
        two_characters = {name: ink(session.panel_shot(rect)) for name, rect in (
            ("Setup", harness.SETUP_BUTTON), ("Reset", harness.RESET_BUTTON), ("About", harness.ABOUT_BUTTON))}
        for a, b in (("Setup", "Reset"), ("Setup", "About"), ("Reset", "About")):
            self.assertFalse(np.array_equal(two_characters[a], two_characters[b]),
                             "the Chinese captions of %s and %s look the same: no Chinese glyphs" % (a, b))
        self.assertGreater(green_share(session.panel_shot(harness.LANGUAGE_BUTTON)), 0.5,
                           "the language button is not on in Chinese")

        # One click: English. The button goes off, every caption changes, and "Languge" is far wider
        # than the two characters of 语言.
        self.click_language(session)
        session.save_screenshot("english")
        english = [session.panel_shot(rect) for rect in CAPTIONS]
        for rect, before, after in zip(CAPTIONS, chinese, english):
            self.assertFalse(np.array_equal(ink(before), ink(after)), "the caption at %s did not change" % (rect,))
        language = session.panel_shot(harness.LANGUAGE_BUTTON)
        self.assertEqual(green_share(language), 0.0, "the language button is still on in English")
        self.assertGreater(ink_width(english[-1]), ink_width(chinese[-1]) + 10,
                           "the language button's caption is not the wider English one")

        # A second click: Chinese again, exactly as at the start.
        self.click_language(session)
        for rect, before in zip(CAPTIONS, chinese):
            np.testing.assert_array_equal(session.panel_shot(rect), before,
                                          "the caption at %s after switching back to Chinese" % (rect,))

        self.assertQuitsCleanly(session)

    def click_language(self, session):
        before = session.panel_shot(harness.LANGUAGE_BUTTON)
        session.click_control(harness.LANGUAGE_BUTTON)
        session.wait_for_change(harness.LANGUAGE_BUTTON, before, "the language button to change")
        # Away from the button, which the pointer would highlight.
        session.move_to(*harness.DROP_POINT)
        session.wait_until_still()

    def test_keys_play_the_sine_then_a_chosen_recording_at_their_pitch(self):
        session = self.start()
        session.wait_for_start_up()
        sine = self.play(session, 72)
        self.assertAlmostEqual(note_frequency(72), 523.25, places=2)
        self.assertSine(sine, 72)
        self.assertSine(self.play(session, 84), 84)

        # The grand piano, compiled in: its recording at its root key, C4.
        label = session.panel_shot(harness.INFO_LABEL)
        session.choose_from_combo(harness.PRESET_BOX, harness.PRESET_ITEMS["Grand Piano"])
        session.wait_for_change(harness.INFO_LABEL, label, "the info label to show the piano")
        session.save_screenshot("piano")
        piano = self.play(session, 72)
        self.assertLess(abs(cents(piano.frequency, note_frequency(72))), RECORDING_CENTS,
                        "the piano at its root key: %s" % piano)
        self.assertGreater(piano.harmonics, RICH_HARMONICS, "the piano sounds like a pure tone: %s" % piano)

        self.assertQuitsCleanly(session)

    def test_dropped_files_play_at_their_pitch_and_a_text_file_brings_the_sorry_box(self):
        session = self.start()
        session.wait_for_start_up()
        for name, tone in DROPPED_FILES:
            with self.subTest(file=name):
                path = make_tone(os.path.join(session.tmp, name), tone)
                self.drop(session, path)
                self.assertLoaded(session, name)
                self.assertPitch(self.play(session, 72), tone, "the dropped " + name)

        self.drop_liner_notes(session)
        session.dismiss_message_box()
        # The failed load empties the label once the box has returned; under Wine on a busy machine the
        # window may be still for a moment before that.
        harness.wait_until(lambda: not session.info_label_has_text(), harness.PROCESS_TIMEOUT,
                           "the info label to be emptied after the box")
        session.save_screenshot("after-sorry-box")
        self.assertSine(self.play(session, 72), 72)

        self.assertQuitsCleanly(session)

    def test_a_file_chosen_in_the_dialog_plays_at_its_pitch(self):
        session = self.start()
        session.wait_for_start_up()
        path = make_tone(os.path.join(session.tmp, CHOSEN_FILE[0]), CHOSEN_FILE[1])
        session.click_control(harness.LOAD_BUTTON)
        # Windows' own dialog.
        session.choose_in_open_dialog(session.wait_for_file_dialog(), path)
        self.assertLoaded(session, CHOSEN_FILE[0])
        self.assertPitch(self.play(session, 72), CHOSEN_FILE[1], "the file chosen in the dialog")

        self.assertQuitsCleanly(session)

    def play_vst3(self, key, program=None):
        """What the tests' host played of the key with the program's VST3 module, chosen the program if
        named; and the host's output, with the DLLs that Wine loaded."""
        # JUCE's host on Windows takes the module inside the bundle, as a host that scans folders finds it.
        module = os.path.join(os.path.dirname(self.executable), "VST3", "Tindra.vst3", "Contents", "x86_64-win",
                              "Tindra.vst3")
        self.assertTrue(os.path.isfile(module), "no VST3 module beside the program")
        output = os.path.join(self.prefix.tmp, "played.raw")
        self.addCleanup(lambda: os.path.exists(output) and os.remove(output))
        display = wine.start_display_only()
        self.addCleanup(display.close)
        command = [os.path.abspath(self.vst3_host), wine.path_in_wine(module), str(key), wine.path_in_wine(output)]
        run = self.prefix.run(display.display_name, command + ([program] if program else []), debug="+loaddll")
        played = np.fromfile(output, dtype="<f4").reshape(-1, 2)
        os.remove(output)
        return harness.Note(self, played, key), run.stdout.decode(errors="replace")

    def test_vst3_module_plays_the_sine_and_a_recording_in_a_host(self):
        sine, _ = self.play_vst3(72)
        print("  VST3 key 72: %s" % sine, file=sys.stderr)
        self.assertSine(sine, 72)

        piano, loaded = self.play_vst3(72, "Grand Piano")
        print("  VST3 key 72, Grand Piano: %s" % piano, file=sys.stderr)
        self.assertLess(abs(cents(piano.frequency, note_frequency(72))), RECORDING_CENTS,
                        "the piano at its root key: %s" % piano)
        self.assertGreater(piano.harmonics, RICH_HARMONICS, "the piano sounds like a pure tone: %s" % piano)
        # The recording was read with FFmpeg's DLLs from the module's own folder.
        for dll in ("avformat-59.dll", "avcodec-59.dll"):
            self.assertRegex(loaded, r"Loaded L\"[^\"]*\\\\x86_64-win\\\\%s\"" % dll.replace(".", r"\."),
                             dll + " not loaded from the module's folder")

    def test_installer_installs_silently_and_the_program_starts(self):
        display = wine.start_display_only()
        try:
            fresh = wine.WinePrefix(display.display_name)
        finally:
            display.close()
        self.addCleanup(fresh.close)
        display = wine.start_display_only()
        self.addCleanup(display.close)
        fresh.run(display.display_name, [os.path.abspath(self.installer), "/S"])

        folder = fresh.windows_path(r"C:\Program Files\Tindra")
        for name in ("Tindra.exe", "avformat-59.dll", "avcodec-59.dll", "avutil-57.dll", "Uninstall.exe"):
            self.assertTrue(os.path.isfile(os.path.join(folder, name)), name + " not installed")
        shortcut = fresh.windows_path(r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Tindra.lnk")
        self.assertTrue(os.path.isfile(shortcut), "no Start-menu entry")
        vst3 = fresh.windows_path(r"C:\Program Files\Common Files\VST3\Tindra.vst3")
        self.assertTrue(os.path.isfile(os.path.join(vst3, "Contents", "x86_64-win", "Tindra.vst3")),
                        "the VST3 module is not in the common VST3 folder")
        self.assertFalse(os.path.exists(os.path.join(folder, "VST3")), "a second VST3 module in the program's folder")

        session = self.start(executable=os.path.join(folder, "Tindra.exe"), prefix=fresh)
        session.wait_for_start_up()
        self.assertSine(self.play(session, 72), 72)
        self.assertQuitsCleanly(session)

        fresh.run(display.display_name, [os.path.join(folder, "Uninstall.exe"), "/S"])
        # The uninstaller copies itself away and removes the folder from there.
        harness.wait_until(lambda: not os.path.exists(os.path.join(folder, "Tindra.exe")), 60,
                           "the uninstaller to remove the program")
        self.assertFalse(os.path.exists(vst3), "the uninstaller left the VST3 module")


if __name__ == "__main__":
    harness.main("installer", "vst3_host")
