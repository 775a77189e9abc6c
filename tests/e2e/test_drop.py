#!/usr/bin/python3
"""Files dropped on the window from the desktop, through the X drag-and-drop
protocol as a file manager sends them: an audio file replaces the sound and
shows its path, anything else brings the "Sorry" box and the sine tone."""

import glob
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# Where a dropped file must sound: its own tone at key 72 (the root note of
# every loaded file), an octave higher at key 84. The tones differ from the
# sine's 523.25 Hz and from each other, so each tells which sound plays.
DROPPED_FILES = [
    # (case, path below the test's folder, tone in Hz, keys played)
    ("a plain path", "tone.wav", 440.0, (72, 84)),
    ("Chinese characters and spaces", "我的 音色/我的 音色.wav", 349.23, (72,)),
    # A phone's voice memo and a chat program's voice note.
    ("AAC in MP4", "memo.m4a", 392.00, (72, 84)),
    ("Opus", "voice note.opus", 311.13, (72, 84)),
]

def ffmpeg_sonames():
    """The sonames of the FFmpeg libraries whose headers this system's -dev packages hold, the ones the
    program is built against and loads: the development link's target up to its major version."""
    names = []
    for library in ("libavformat", "libavcodec", "libavutil"):
        links = glob.glob("/usr/lib/*/%s.so" % library)
        assert links, "no %s.so: the -dev packages that the build needs are missing" % library
        target = os.path.basename(os.path.realpath(links[0]))
        names.append(".".join(target.split(".")[:3]))
    return tuple(names)


# FFmpeg's libraries, which the program loads when it first reads a file.
FFMPEG_LIBRARIES = ffmpeg_sonames()


def make_tone(path, frequency):
    """A tone file of the kind the name says: sox writes what it can, FFmpeg
    and opusenc encode the rest from sox's WAV, as other programs write them."""
    stem, extension = os.path.splitext(path)
    if extension not in (".m4a", ".opus"):
        return harness.make_tone_file(path, frequency)
    wav = harness.make_tone_file(stem + ".wav", frequency)
    if extension == ".m4a":
        command = ["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", wav, "-c:a", "aac", path]
    else:
        command = ["opusenc", "--quiet", wav, path]
    subprocess.run(command, check=True, timeout=harness.PROCESS_TIMEOUT)
    os.remove(wav)
    return path


def loaded_ffmpeg_libraries(pid):
    """Those of FFMPEG_LIBRARIES that are mapped into the process (by their
    soname: the files are named after their full version)."""
    with open("/proc/%d/maps" % pid) as f:
        mapped = {os.path.basename(line.split()[-1]) for line in f if "/" in line}
    return {name for name in FFMPEG_LIBRARIES if any(m.startswith(name) for m in mapped)}


class DropChecks:
    """What a drop must have done, for a test case of any program build."""

    def drop(self, session, path):
        source = session.drop_file_and_wait(path)
        self.assertTrue(source.accepted, "the window refused the drag")
        self.assertGreater(source.requests, 0, "the window never asked for the dragged list")
        self.assertTrue(source.finished, "the window did not finish the drop")
        self.assertTrue(session.is_running(), "tindra ended:\n" + session.log_text("tindra"))

    def assertLoaded(self, session, name):
        session.wait_until_still()
        self.assertEqual(session.message_boxes(), [], "a message box after dropping " + name)
        self.assertTrue(session.info_label_has_text(), "the info label is empty after " + name)
        session.save_screenshot("dropped-" + name.replace(" ", "-"))

    def drop_liner_notes(self, session):
        """Drops a text file, which the program cannot read, and waits for the
        message box that says so."""
        notes = os.path.join(session.tmp, "liner notes.txt")
        with open(notes, "w") as f:
            f.write("These are liner notes, not audio.\n")
        self.drop(session, notes)
        box = session.wait_for_message_box()
        self.assertNotEqual(box, session.window, "the message box is the main window")
        session.save_screenshot("sorry-box")


class DropTest(DropChecks, harness.TindraTestCase):
    with_sound = True

    def test_dropped_audio_files_play_at_their_own_pitch(self):
        session = self.start()
        session.wait_for_start_up()
        for case, relative, tone, keys in DROPPED_FILES:
            with self.subTest(case=case):
                path = os.path.join(session.tmp, relative)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                make_tone(path, tone)
                self.drop(session, path)
                self.assertLoaded(session, case)
                for key in keys:
                    self.assertPitch(session.play_key(self, key), tone * 2 ** ((key - 72) / 12),
                                     "the file dropped with %s, played at key %d" % (case, key))
        self.assertQuitsCleanly(session)

    def test_ffmpeg_loads_with_the_first_file_not_at_start(self):
        session = self.start()
        session.wait_for_start_up()
        # The sine tone needs no library to play.
        self.assertSine(session.play_key(self, 72), 72)
        self.assertEqual(loaded_ffmpeg_libraries(session.app.pid), set(),
                         "FFmpeg is loaded before any file or recording needs it")
        memo = make_tone(os.path.join(session.tmp, "memo.m4a"), 440.0)
        self.drop(session, memo)
        self.assertLoaded(session, "the first file")
        self.assertEqual(loaded_ffmpeg_libraries(session.app.pid), set(FFMPEG_LIBRARIES),
                         "FFmpeg once a file has been read")
        self.assertPitch(session.play_key(self, 72), 440.0, "the dropped .m4a file")
        self.assertQuitsCleanly(session)

    def test_dropped_text_file_brings_the_sorry_box_then_the_sine(self):
        session = self.start()
        session.wait_for_start_up()
        wav = harness.make_tone_file(os.path.join(session.tmp, "tone.wav"), 440.0)
        self.drop(session, wav)
        self.assertLoaded(session, "a WAV file")
        self.assertPitch(session.play_key(self, 72), 440.0, "the dropped WAV file")

        self.drop_liner_notes(session)
        self.assertTrue(session.is_running(), "tindra ended with the message box")

        # While the box is open the window takes no drop: this one must have no effect.
        session.drop_files([wav])
        session.dismiss_message_box()
        self.assertEqual(session.message_boxes(), [], "a second message box")
        # The failed load empties the label, and nothing sets it again when the
        # preset box already showed the sine preset.
        self.assertFalse(session.info_label_has_text(), "the info label still shows a path")
        session.save_screenshot("after-sorry-box")
        self.assertSine(session.play_key(self, 72), 72)
        self.assertQuitsCleanly(session)


if __name__ == "__main__":
    harness.main()
