#!/usr/bin/python3
"""The file dialog that Load... opens, the real zenity: while it is open the
window takes no clicks, keys or drops and no second dialog opens; closing the
window ends the dialog, and the program exits at once."""

import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# The limit within which a closed window must have let the process end.
EXIT_LIMIT = 2.0
# A second dialog would be up within twice the time that the first took to show, and within this.
SECOND_DIALOG_WAIT = 3.0
# 'a' plays key 72, as does a press on the lower part of its white key.
LETTER, NOTE = "a", 72
# The device selector, 500 x 500 at (200, 125) when Setup is on, cut off by
# the panel's bottom edge.
SELECTOR = (200, 125, 500, 475)


def press_letter(session):
    # As a user would, having clicked the main window: the display's focus on it.
    session.xdotool("windowfocus", "--sync", session.window)
    session.xdotool("keydown", LETTER)
    time.sleep(0.5)
    session.xdotool("keyup", LETTER)


def press_key(session):
    x, y, _ = harness.white_key_press_point(NOTE)
    session.hold(x, y, 0.5)


# What a user might try on the main window while the dialog is open: none of
# it may have any effect, visible or audible.
SILENT_ATTEMPTS = [
    ("a letter key", press_letter),
    ("a press on a key of the keyboard", press_key),
]
VISIBLE_ATTEMPTS = [
    ("a click on Setup", lambda s, wav: s.click_control(harness.SETUP_BUTTON)),
    ("a click on the preset box", lambda s, wav: s.click_control(harness.PRESET_BOX)),
    ("a click on Load", lambda s, wav: s.click_control(harness.LOAD_BUTTON)),
    ("a dropped audio file", lambda s, wav: s.drop_files([wav])),
]


class DialogTest(harness.TindraTestCase):
    with_sound = True

    def open_dialog(self, session):
        clicked = time.monotonic()
        session.click_control(harness.LOAD_BUTTON)
        dialog = session.wait_for_file_dialog()
        self.dialog_start = time.monotonic() - clicked
        print("  the dialog showed %.2f s after the click" % self.dialog_start, file=sys.stderr)
        session.save_screenshot("dialog")
        return dialog

    def test_while_the_dialog_is_open_the_window_takes_no_input(self):
        session = self.start()
        session.wait_for_start_up()
        self.addCleanup(session.xdotool, "keyup", LETTER, check=False)
        self.addCleanup(session.xdotool, "mouseup", "1", check=False)
        wav = harness.make_tone_file(os.path.join(session.tmp, "tone.wav"), 440.0)
        dialog = self.open_dialog(session)
        # With no window manager the dialog covers the window: bring the window up, as a click would.
        session.raise_main_window()
        before = session.wait_until_still()

        for name, attempt in VISIBLE_ATTEMPTS:
            with self.subTest(attempt=name):
                attempt(session, wav)
                after = session.wait_until_still()
                self.assertTrue((after == before).all(), "the window changed after " + name)
        for name, attempt in SILENT_ATTEMPTS:
            with self.subTest(attempt=name):
                self.assertEqual(session.loudest_while(lambda: attempt(session)), 0.0,
                                 "the window played " + name)

        time.sleep(max(SECOND_DIALOG_WAIT, 2 * self.dialog_start))
        self.assertEqual(session.file_dialogs(), [dialog], "dialogs open after a second Load...")
        self.assertTrue(session.is_running(), "tindra ended:\n" + session.log_text("tindra"))

        # Once the dialog is cancelled, the window takes input again, the keys first; nothing that
        # was tried meanwhile has been kept.
        session.cancel_file_dialog(dialog)
        self.assertEqual(session.file_dialogs(), [], "a dialog still open")
        self.assertPitch(session.play_letter(self, LETTER, NOTE), harness.note_frequency(NOTE),
                         "the sine, the dropped file refused", 20)
        x, y, w, h = SELECTOR
        session.click_control(harness.SETUP_BUTTON)
        session.wait_for_change(SELECTOR, before[y:y + h, x:x + w], "the device set-up to show")
        self.assertQuitsCleanly(session)

    def test_closing_the_window_ends_the_dialog_and_the_program(self):
        session = self.start()
        session.wait_for_start_up()
        self.open_dialog(session)

        session.close_window()
        asked = time.monotonic()
        try:
            code = session.app.wait(EXIT_LIMIT)
        except subprocess.TimeoutExpired:
            self.fail("tindra still runs %.0f s after its window was closed with the file dialog open"
                      % EXIT_LIMIT)
        print("  exited %.2f s after the close" % (time.monotonic() - asked), file=sys.stderr)
        self.assertEqual(code, 0, "exit code; output:\n" + session.log_text("tindra"))
        harness.wait_until(lambda: not session.file_dialogs(), EXIT_LIMIT,
                           "the file dialog to close with the program")


if __name__ == "__main__":
    harness.main()
