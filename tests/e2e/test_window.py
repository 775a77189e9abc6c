#!/usr/bin/python3
"""The main window as it first appears, started without any sound server,
and closing it; the command line changes none of it."""

import os
import shutil
import sys
import tempfile

import numpy as np

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import LIGHTGREY, PANEL_H, PANEL_W, SCREEN_H, SCREEN_W  # noqa: E402

# Panel points where the window's light grey background shows: the band behind
# the control row (the info label is transparent) and the thin strip between
# the picture and the keyboard.
GREY_POINTS = [(700, 15), (895, 5), (60, 28), (450, 28), (10, 523), (450, 523), (890, 524)]

# The background picture is stretched over the panel's width between the band
# and that strip.
PICTURE = (0, 30, PANEL_W, 492)

COLOUR_TOLERANCE = 6


def near(pixels, colour):
    return np.all(np.abs(pixels.astype(int) - colour) <= COLOUR_TOLERANCE, axis=-1)


def tone_file(folder):
    path = os.path.join(folder, "tone.wav")
    t = np.arange(harness.RATE) / harness.RATE
    harness.write_wav(path, 0.5 * np.sin(2 * np.pi * 440 * t))
    return path


# Command lines that must leave the program as it starts without one. A file
# that it opened would show its path in the info label.
COMMAND_LINES = [
    ("no arguments", lambda folder: []),
    ("unknown options", lambda folder: ["--no-such-option", "-x", "--"]),
    ("an audio file", lambda folder: [tone_file(folder)]),
]


class WindowTest(harness.TindraTestCase):

    def test_window_opens_centred_with_the_panel_and_quits_when_closed(self):
        folder = tempfile.mkdtemp(prefix="tindra-e2e-args-")
        self.addCleanup(shutil.rmtree, folder, True)
        reference = None
        for name, arguments in COMMAND_LINES:
            with self.subTest(command_line=name):
                panel = self.check_one_run(arguments(folder))
                if reference is None:
                    reference = panel
                else:
                    differing = np.count_nonzero(np.any(panel != reference, axis=-1))
                    self.assertEqual(differing, 0, "pixels that differ from a start without arguments")

    def check_one_run(self, arguments):
        session = self.start(arguments)
        try:
            x, y, w, h = session.window_rect(session.window)
            self.assertEqual((w, h), (PANEL_W, PANEL_H), "window size")
            self.assertEqual((x, y), ((SCREEN_W - PANEL_W) // 2, (SCREEN_H - PANEL_H) // 2),
                             "window position on the %dx%d screen" % (SCREEN_W, SCREEN_H))

            panel = session.wait_for_start_up()
            session.save_screenshot("window")

            others = [win for win in session.top_level_windows() if win[0] != session.window]
            self.assertEqual(others, [], "windows shown besides the main window")

            for px, py in GREY_POINTS:
                self.assertTrue(near(panel[py, px], LIGHTGREY),
                                "pixel %s is %s, not light grey" % ((px, py), panel[py, px]))

            px, py, pw, ph = PICTURE
            picture = panel[py:py + ph, px:px + pw]
            self.assertLess(near(picture, LIGHTGREY).mean(), 0.01, "grey share of the picture")
            self.assertGreater(picture.std(), 20, "the picture area is nearly flat")
            mean = picture.reshape(-1, 3).mean(axis=0)
            self.assertGreater(mean[2], mean[0] + 30, "the picture is not blue-toned: mean %s" % mean)
            for edge_name, edge in (("top", picture[0]), ("bottom", picture[-1]),
                                    ("left", picture[:, 0]), ("right", picture[:, -1])):
                self.assertLess(near(edge, LIGHTGREY).mean(), 0.5,
                                "the picture does not reach the %s edge of its area" % edge_name)

            # The white keys' lower halves fill the bottom of the keyboard strip.
            keys = panel[harness.KEYBOARD[1] + 70, 12:PANEL_W - 12]
            self.assertGreater(np.all(keys > 200, axis=-1).mean(), 0.7, "white share of the keys")

            self.assertQuitsCleanly(session)
            return panel
        finally:
            session.close()


if __name__ == "__main__":
    harness.main()
