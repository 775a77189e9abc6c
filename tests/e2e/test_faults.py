#!/usr/bin/python3
"""What must never happen to a user: a crash, a hang, a lost sound or a
file left behind. Closing while notes sound, losing the sound server, a
session in empty folders, and dropped files of every awkward kind.
A start without any sound server is test_window's case."""

import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import INFO_LABEL, note_frequency  # noqa: E402

# The limit within which a closed window must have let the process end.
EXIT_LIMIT = 2.0

# The device selector, 500 x 500 at (200, 125) when Setup is on, cut off by
# the panel's bottom edge.
SELECTOR = (200, 125, 500, 475)

# The framework's computer-keyboard mapping starts at C of octave 6: 'a' plays key 72.
KEY_A_NOTE = 72

# A file's half-scale tone at the velocity of a key pressed where the harness
# presses it; decoding a sample format wrongly changes the level or the pitch.
FILE_TONE_PEAK = 0.5
PEAK_TOLERANCE = 0.2  # relative


def band_share(samples, frequency):
    """Share of the signal's power within 3 % of a frequency."""
    mag, freqs = harness.spectrum(samples)
    power = mag ** 2
    return power[(freqs > frequency * 0.97) & (freqs < frequency * 1.03)].sum() / power.sum()


# -- awkward files, made at test time


def patch_data_size(path, size):
    """Sets the byte count of a WAV file's data chunk, leaving the data."""
    with open(path, "r+b") as f:
        head = f.read(4096)
        at = head.index(b"data") + 4
        f.seek(at)
        f.write(struct.pack("<I", size))


def cut_mp3_mid_frame(path, share=0.6):
    """Cuts an MP3 file halfway between two frame headers past `share` of it."""
    with open(path, "rb") as f:
        data = f.read()
    # MPEG-1 Layer III frame headers start with 0xFFFB (no CRC) or 0xFFFA.
    headers = [i for i in range(len(data) - 1)
               if data[i] == 0xFF and data[i + 1] in (0xFA, 0xFB)]
    after = [i for i in headers if i > share * len(data)]
    cut = (after[0] + after[1]) // 2
    with open(path, "wb") as f:
        f.write(data[:cut])


def make_wav(folder, name, tone, **format_):
    return harness.make_tone_file(os.path.join(folder, name), tone, **format_)


def make_header_claims_more(folder, tone):
    path = make_wav(folder, "claims-more.wav", tone)
    patch_data_size(path, 0xFFFFFFF0)  # about 13 hours of 16-bit mono at 44.1 kHz
    return path


def make_header_only(folder, tone):
    path = os.path.join(folder, "no-frames.wav")
    subprocess.run(["sox", "-q", "-n", "-r", str(harness.RATE), "-c", "1", "-b", "16", path,
                    "trim", "0", "0"], check=True, timeout=harness.PROCESS_TIMEOUT)
    return path


def make_awkward_path(folder, tone):
    sub = os.path.join(folder, "音色 库 +%#&'")
    os.makedirs(sub)
    return make_wav(sub, "我的 声音 一.wav", tone)


def make_cut_mp3(folder, tone):
    wav = make_wav(folder, "for-mp3.wav", tone)
    path = os.path.join(folder, "cut.mp3")
    subprocess.run(["lame", "--quiet", "-b", "128", wav, path], check=True,
                   timeout=harness.PROCESS_TIMEOUT)
    os.remove(wav)
    cut_mp3_mid_frame(path)
    return path


def make_long_high_rate(folder, seconds=60, rate=768000, channels=2):
    """A WAV file of a minute of stereo silence at 768 kHz, the highest rate
    the sampler plays: 184 MB of 16-bit samples and 369 MB once decoded to
    floats. Sparse, so it takes no room on the disc."""
    path = os.path.join(folder, "a-minute-at-768-kHz.wav")
    frame = 2 * channels
    data = seconds * rate * frame
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + data) + b"WAVEfmt "
                + struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * frame, frame, 16)
                + b"data" + struct.pack("<I", data))
        f.truncate(44 + data)
    return path


PLAYS, REFUSED = "plays", "refused"
# Refused before anything is read: the failure path within this limit.
REFUSED_AT_ONCE = "refused at once"
AT_ONCE_LIMIT = 2.0

# Dropped files and what each must do: play its own tone at key 72 (the tones
# differ from each other and from the sine's 523.25 Hz, so each tells which
# sound plays), or take the failure path: the "Sorry" box, then the sine.
# The refused file sits between playable ones, so the next one also shows
# that the program recovers from a failure.
FILE_CASES = [
    # (case, tone in Hz, maker, outcome)
    ("header claims far more frames than the file holds", 293.66, make_header_claims_more, PLAYS),
    ("8 channels", 329.63, lambda d, t: make_wav(d, "8-channels.wav", t, channels=8), PLAYS),
    ("192 kHz", 392.00, lambda d, t: make_wav(d, "192k.wav", t, rate=192000), PLAYS),
    ("header only, no frames", None, make_header_only, REFUSED),
    ("24-bit", 466.16, lambda d, t: make_wav(d, "24-bit.wav", t, bits=24), PLAYS),
    ("32-bit float", 369.99, lambda d, t: make_wav(d, "float.wav", t, bits=32, floating=True), PLAYS),
    ("Chinese, spaces, + % # & ' in the path", 415.30, make_awkward_path, PLAYS),
    ("MP3 cut in the middle of a frame", 277.18, make_cut_mp3, PLAYS),
] + [
    # Not files at all, whatever their names say. Opening a named pipe used to
    # wait for a writer, and the window with it.
    (description, None,
     lambda d, t, kind=kind, name=name, target=target: harness.make_not_regular_file(d, kind, name, target),
     REFUSED_AT_ONCE)
    for kind, name, target, description in harness.read_case_list("not-regular-files.txt")
]


class FaultTest(harness.TindraTestCase):
    with_sound = True

    def release(self, session, *keys):
        """Lets go of the mouse button and of keyboard keys, whatever state the test left."""
        session.xdotool("mouseup", "1", check=False)
        for key in keys:
            session.xdotool("keyup", key, check=False)

    def test_closing_while_two_keys_sound_exits_at_once(self):
        session = self.start()
        session.wait_for_start_up()
        self.addCleanup(self.release, session, "a")
        low = 60
        x, y, _ = harness.white_key_press_point(low)
        recording = session.record()
        # One key held with the mouse, which also gives the on-screen keyboard
        # the focus, and one through the computer keyboard.
        session.move_to(x, y)
        session.xdotool("mousedown", "1")
        session.xdotool("keydown", "a")
        time.sleep(0.8)
        samples = recording.stop()[:, 0]
        steady = samples[-int(0.4 * harness.RATE):]
        for note in (low, KEY_A_NOTE):
            share = band_share(steady, note_frequency(note))
            print("  key %d: %.2f of the power" % (note, share), file=sys.stderr)
            self.assertGreater(share, 0.3, "key %d does not sound while both are held" % note)

        session.close_window()
        asked = time.monotonic()
        try:
            code = session.app.wait(EXIT_LIMIT)
        except subprocess.TimeoutExpired:
            self.fail("tindra still runs %.0f s after its window was closed with two notes "
                      "sounding" % EXIT_LIMIT)
        print("  exited %.2f s after the close" % (time.monotonic() - asked), file=sys.stderr)
        self.assertEqual(code, 0, "exit code; output:\n" + session.log_text("tindra"))

    def test_losing_the_sound_server_while_a_note_plays(self):
        session = self.start()
        session.wait_for_start_up()
        self.addCleanup(self.release, session)
        x, y, _ = harness.white_key_press_point(72)
        recording = session.record()
        session.move_to(x, y)
        session.xdotool("mousedown", "1")
        time.sleep(0.5)
        samples = recording.stop()
        self.assertIsNotNone(harness.sounding_range(samples), "key 72 plays nothing")

        session.pulse.send_signal(signal.SIGKILL)
        session.pulse.wait(harness.PROCESS_TIMEOUT)
        time.sleep(1.0)
        session.xdotool("mouseup", "1")
        self.assertTrue(session.is_running(), "tindra ended with the sound server:\n"
                        + session.log_text("tindra"))
        cpu_before, since = self.cpu_seconds(session), time.monotonic()
        time.sleep(2.0)
        busy = (self.cpu_seconds(session) - cpu_before) / (time.monotonic() - since)
        print("  CPU use without a sound server: %.0f %% of a core" % (100 * busy), file=sys.stderr)
        # An audio thread that retries a lost device without pause would spin.
        self.assertLess(busy, 0.5, "tindra keeps a core busy without its sound server")

        # The window still answers: Setup shows the device selector, the way
        # to another output.
        before = session.wait_until_still(SELECTOR)
        session.click_control(harness.SETUP_BUTTON)
        session.wait_for_change(SELECTOR, before, "the device selector to appear")
        session.save_screenshot("setup-without-sound-server")
        self.assertTrue(session.is_running(), "tindra ended after Setup")
        self.assertQuitsCleanly(session)

    @staticmethod
    def cpu_seconds(session):
        with open("/proc/%d/stat" % session.app.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def test_a_session_leaves_its_home_and_working_folder_empty(self):
        session = harness.Session(self.executable, sound=True)
        self.addCleanup(session.close)
        home = tempfile.mkdtemp(prefix="tindra-home-")
        work = tempfile.mkdtemp(prefix="tindra-work-")
        self.addCleanup(shutil.rmtree, home, True)
        self.addCleanup(shutil.rmtree, work, True)
        session.start_app(home=home, cwd=work)
        session.wait_for_main_window()
        session.wait_for_start_up()
        self.assertSine(session.play_key(self, 72), 72)
        label = session.panel_shot(INFO_LABEL)
        session.choose_from_combo(harness.PRESET_BOX, harness.PRESET_ITEMS["Solo Viola"])
        session.wait_for_change(INFO_LABEL, label, "the info label to show the viola")
        self.assertQuitsCleanly(session)
        for name, folder in (("home", home), ("working folder", work)):
            left = [os.path.relpath(os.path.join(d, n), folder)
                    for d, dirs, files in os.walk(folder) for n in dirs + files]
            self.assertEqual(left, [], "files that tindra left in its %s" % name)

    def test_dropped_files_of_every_kind_play_or_are_refused(self):
        folder = tempfile.mkdtemp(prefix="tindra-files-")
        self.addCleanup(shutil.rmtree, folder, True)
        session = None
        for case, tone, make, outcome in FILE_CASES:
            with self.subTest(case=case, outcome=outcome):
                path = make(folder, tone)
                if session is None:
                    session = self.start()
                    session.wait_for_start_up()
                try:
                    self.check_file_case(session, case, path, tone, outcome)
                except BaseException:
                    # A crash, a hang or a wrong outcome fails its own case;
                    # the next one starts afresh.
                    session.close()
                    session = None
                    raise
        if session is not None:
            self.assertQuitsCleanly(session)

    def test_a_sound_too_large_for_the_memory_limit_brings_the_sorry_box_and_the_program_goes_on(self):
        folder = tempfile.mkdtemp(prefix="tindra-files-")
        self.addCleanup(shutil.rmtree, folder, True)
        session = self.start()
        session.wait_for_start_up()
        # A first file loads FFmpeg, before the limit.
        small = make_wav(folder, "small.wav", 440.0)
        self.check_file_case(session, "before the limit", small, 440.0, PLAYS)

        # What the process has now, and 200 MB more: less than the 369 MB the
        # long file's sound would take.
        with open("/proc/%d/status" % session.app.pid) as f:
            size = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))
        subprocess.run(["prlimit", "--pid", str(session.app.pid), "--as=%d" % (size + 200 * 2 ** 20)],
                       check=True, timeout=harness.PROCESS_TIMEOUT)

        self.check_file_case(session, "a minute at 768 kHz under the limit", make_long_high_rate(folder),
                             None, REFUSED)
        self.check_file_case(session, "after it, under the limit", make_wav(folder, "after.wav", 329.63),
                             329.63, PLAYS)
        self.assertQuitsCleanly(session)

    def check_file_case(self, session, case, path, tone, outcome):
        dropped = time.monotonic()
        source = session.drop_file_and_wait(path)
        took = time.monotonic() - dropped
        self.assertTrue(source.accepted and source.finished, "the drop did not go through")
        self.assertTrue(session.is_running(), "tindra ended on the file:\n"
                        + session.log_text("tindra")[-3000:])
        shot = "case-" + "".join(c if c.isalnum() else "-" for c in case)
        if outcome == PLAYS:
            session.wait_until_still()
            self.assertEqual(session.message_boxes(), [], "the file was refused")
            self.assertTrue(session.info_label_has_text(), "the info label shows no path")
            session.save_screenshot(shot)
            note = session.play_key(self, 72)
            self.assertPitch(note, tone, "the file's tone")
            self.assertAlmostEqual(note.peak, FILE_TONE_PEAK * note.velocity,
                                   delta=PEAK_TOLERANCE * FILE_TONE_PEAK * note.velocity,
                                   msg="level of the file's tone")
        else:
            session.wait_for_message_box()
            if outcome == REFUSED_AT_ONCE:
                print("  refused %.2f s after the drop" % took, file=sys.stderr)
                self.assertLess(took, AT_ONCE_LIMIT, "the failure path took too long")
            session.save_screenshot(shot)
            session.dismiss_message_box()
            self.assertFalse(session.info_label_has_text(), "the info label still shows a path")
            self.assertSine(session.play_key(self, 72), 72)


if __name__ == "__main__":
    harness.main()
