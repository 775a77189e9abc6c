#!/usr/bin/python3
"""The computer keyboard plays the on-screen keyboard from the moment the
window shows, and still after a click on any control, after the message box
and after the file dialog, for as long as a letter key is held. No window
manager gives the window its focus back: it takes it back itself."""

import os
import sys

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# The framework's computer-keyboard mapping: 'a' plays C4, key 72.
LETTER, NOTE = "a", 72
# The tone of the file chosen in the dialog, which then plays at key 72.
FILE_TONE = 440.0
# What matters here is that the note sounds, for as long as the key is held,
# and which sound it is: the sine and the file are three semitones apart. A
# busy machine's sound server may drop a block, which moves the measured
# pitch by a few cents and spoils a sine's purity.
CENTS = 20


def nothing(session):
    pass


def click(rect):
    return lambda session: session.click_control(rect)


def choose_sine(session):
    session.choose_from_combo(harness.PRESET_BOX, harness.PRESET_ITEMS["Sine Wave"])


def message_box(session):
    notes = os.path.join(session.tmp, "liner notes.txt")
    with open(notes, "w") as f:
        f.write("These are liner notes, not audio.\n")
    session.drop_file_and_wait(notes)
    session.wait_for_message_box()
    session.dismiss_message_box()


def dialog_cancelled(session):
    session.click_control(harness.LOAD_BUTTON)
    session.cancel_file_dialog(session.wait_for_file_dialog())


def dialog_file_chosen(session):
    harness.make_tone_file(os.path.join(session.home, "tone.wav"), FILE_TONE)
    session.click_control(harness.LOAD_BUTTON)
    session.choose_in_file_dialog(session.wait_for_file_dialog(), "tone.wav")


SINE, FILE = "sine", "file"

# In order, in one session: (case, what the user does, what the letter then
# plays, whether a click on a key is checked too). After a box or dialog, the
# first click on a key must sound for as long as it is held as well.
CASES = [
    ("the window has just shown", nothing, SINE, False),
    ("Setup", click(harness.SETUP_BUTTON), SINE, False),
    ("Setup again", click(harness.SETUP_BUTTON), SINE, False),
    ("the preset list", choose_sine, SINE, False),
    ("the greyed-out root box", click(harness.ROOT_BOX), SINE, False),
    ("About", click(harness.ABOUT_BUTTON), SINE, False),
    ("About again", click(harness.ABOUT_BUTTON), SINE, False),
    ("Language", click(harness.LANGUAGE_BUTTON), SINE, False),
    ("Language again", click(harness.LANGUAGE_BUTTON), SINE, False),
    ("Reset", click(harness.RESET_BUTTON), SINE, False),
    ("the info label", click(harness.INFO_LABEL), SINE, False),
    ("the picture", click((harness.DROP_POINT[0], harness.DROP_POINT[1], 1, 1)), SINE, False),
    ("the message box", message_box, SINE, True),
    ("the file dialog, cancelled", dialog_cancelled, SINE, True),
    ("the file dialog, a file chosen", dialog_file_chosen, FILE, True),
]


class KeysTest(harness.TindraTestCase):
    with_sound = True

    def assertPlays(self, note, sound):
        if sound == SINE:
            self.assertPitch(note, harness.note_frequency(NOTE), "the sine at key %d" % NOTE, CENTS)
        else:
            self.assertPitch(note, FILE_TONE, "the file chosen in the dialog", CENTS)

    def test_letter_keys_play_after_every_control_box_and_dialog(self):
        session = self.start()
        session.wait_for_start_up()
        self.addCleanup(session.xdotool, "keyup", LETTER, check=False)
        for case, act, sound, with_mouse in CASES:
            with self.subTest(after=case):
                act(session)
                session.wait_until_still()
                self.assertTrue(session.is_running(), "tindra ended:\n" + session.log_text("tindra"))
                self.assertPlays(session.play_letter(self, LETTER, NOTE), sound)
                if with_mouse:
                    self.assertPlays(session.play_key(self, NOTE), sound)
        self.assertQuitsCleanly(session)


if __name__ == "__main__":
    harness.main()
