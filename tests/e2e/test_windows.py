#!/usr/bin/python3
"""The Windows build under Wine: its window, its Chinese captions, what its keys
play (recorded at a private PulseAudio server through Wine's "Windows Audio"),
closing it; and the installer,
which installs silently into a fresh prefix from which the program starts.

Usage: test_windows.py FOLDER/Tindra.exe INSTALLER.exe [unittest options]
"""

import os
import sys

import numpy as np

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import wine  # noqa: E402
from harness import LIGHTGREY, PANEL_H, PANEL_W, note_frequency  # noqa: E402
from test_window import GREY_POINTS, PICTURE, near  # noqa: E402


# The captions of the control row's buttons: dark ink on light grey.
CAPTIONS = [harness.SETUP_BUTTON, harness.LOAD_BUTTON, harness.RESET_BUTTON, harness.ABOUT_BUTTON,
            harness.LANGUAGE_BUTTON]


def ink(shot):
    """Pixels of text: much darker than the buttons' light grey."""
    return np.all(shot.astype(int) < 120, axis=-1)


class WindowsTest(harness.TindraTestCase):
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

        self.assertQuitsCleanly(session)

    def test_keys_play_the_sine_at_their_pitch(self):
        session = self.start()
        session.wait_for_start_up()
        sine = self.play(session, 72)
        self.assertAlmostEqual(note_frequency(72), 523.25, places=2)
        self.assertSine(sine, 72)
        self.assertSine(self.play(session, 84), 84)

        self.assertQuitsCleanly(session)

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

        session = self.start(executable=os.path.join(folder, "Tindra.exe"), prefix=fresh)
        session.wait_for_start_up()
        self.assertSine(self.play(session, 72), 72)
        self.assertQuitsCleanly(session)

        fresh.run(display.display_name, [os.path.join(folder, "Uninstall.exe"), "/S"])
        # The uninstaller copies itself away and removes the folder from there.
        harness.wait_until(lambda: not os.path.exists(os.path.join(folder, "Tindra.exe")), 60,
                           "the uninstaller to remove the program")


if __name__ == "__main__":
    harness.main("installer")
