"""Runs the real tindra executable as a user would: on a private X display,
optionally with a private sound server, driven by mouse clicks, keys, window
messages and files dropped from the desktop, observed through screenshots,
the windows it opens and recordings of what it plays.

Every Session owns its processes and its temporary folder and stops them
by process id when it closes, so several tests can run side by side.
"""

import math
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import zlib

import numpy as np
from Xlib import X, display as xdisplay, protocol

TITLE = "Tindra 0.0.1"
SCREEN_W, SCREEN_H = 1280, 1024
PANEL_W, PANEL_H = 900, 600
LIGHTGREY = (211, 211, 211)

# Panel rectangles (x, y, width, height) of the controls at 900 x 600.
SETUP_BUTTON = (2, 2, 55, 25)
PRESET_BOX = (112, 2, 120, 25)
ROOT_BOX = (282, 2, 50, 25)
LOAD_BUTTON = (337, 2, 65, 25)
RESET_BUTTON = (407, 2, 55, 25)
ABOUT_BUTTON = (467, 2, 55, 25)
LANGUAGE_BUTTON = (527, 2, 60, 25)
INFO_LABEL = (592, 2, 308, 25)
KEYBOARD = (0, 525, 900, 75)
# A point on the picture, where nothing but the panel takes a drop.
DROP_POINT = (450, 280)

# Title of the message box of a file that cannot be read, in the start-up language.
SORRY_TITLE = "抱歉"
# Title of the file dialog that Load... opens, in the start-up language.
OPEN_DIALOG_TITLE = "打开一个音频文件..."

PRESET_ITEMS = {"Sine Wave": 1, "Grand Piano": 2, "Solo Viola": 3, "Drum Taiko": 4}
ROOT_ITEMS = {name: i + 1 for i, name in enumerate(
    "A2 B2 C3 D3 E3 F3 G3 A3 B3 C4 D4 E4 F4 G4 A4 B4 C5 D5 E5".split())}

RATE = 44100
SINK = "tindra_e2e"

# The framework's item height in a combo box popup is the box height less 2,
# below a 2-pixel border.
POPUP_BORDER = 2
# The framework ignores clicks on a popup menu that is younger than 250 ms.
POPUP_CLICK_DELAY = 0.35

PROCESS_TIMEOUT = 15.0
# The file dialog is zenity, a GTK program: its first start on a busy machine, with fontconfig and GTK
# reading their caches and the fonts, can take many seconds, none of them Tindra's.
FILE_DIALOG_TIMEOUT = 60.0


def mount_namespace_lack():
    """Why this machine cannot give a test a mount namespace of its own, kept
    to itself; None where it can. The reason is a skip's."""
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return "machine lacks the right to make a namespace of its own (root)"
    probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                           capture_output=True, text=True)
    if probe.returncode == 0:
        return None
    if "cannot change root filesystem propagation" in probe.stderr:
        # In a chroot the root is no mount point, and a mount namespace cannot be kept to itself.
        return "machine lacks a root that is a mount point (a chroot): no private namespace"
    return "machine lacks a mount namespace of its own: " + probe.stderr.strip()


def wait_until(predicate, timeout, what, interval=0.05):
    """Polls predicate until it returns something true, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def centre(rect):
    x, y, w, h = rect
    return x + w // 2, y + h // 2


def write_png(path, rgb):
    """Writes an (h, w, 3) uint8 array as a PNG file."""
    h, w, _ = rgb.shape
    raw = b"".join(b"\x00" + rgb[row].tobytes() for row in range(h))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        f.write(chunk(b"IEND", b""))


def write_wav(path, samples, rate=RATE):
    """Writes mono float samples in [-1, 1] as a 16-bit WAV file."""
    import wave
    data = (np.clip(samples, -1, 1) * 32767).astype("<i2").tobytes()
    with wave.open(path, "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(rate)
        f.writeframes(data)


def make_tone_file(path, frequency, seconds=2.0, rate=RATE, channels=1, bits=16, floating=False):
    """Writes a sine tone at half of full scale, in every channel, as sox
    writes it (WAV, AIFF, FLAC... by the file name's extension)."""
    encoding = "floating-point" if floating else "signed-integer"
    subprocess.run(["sox", "-q", "-R", "-n", "-r", str(rate), "-c", str(channels), "-b", str(bits),
                    "-e", encoding, path, "synth", str(seconds), "sine", str(frequency), "gain", "-6"],
                   check=True, timeout=PROCESS_TIMEOUT)
    return path


def file_uri(path):
    """The file:/// URI that a file manager puts on the clipboard or in a drag."""
    return "file://" + urllib.parse.quote(os.path.abspath(path), safe="/")


# ---------------------------------------------------------------------------
# The on-screen keyboard. The panel keeps the framework's defaults: keys 0 to
# 127, white keys 16 px wide, black keys 0.7 of that. The framework would show
# key 48 first, but at a width of 900 px it scrolls back so that the last key
# ends at the right edge.

KEY_WIDTH = 16.0
BLACK_RATIO = 0.7
_NOTE_POS = [0.0, 1 - BLACK_RATIO * 0.6, 1.0, 2 - BLACK_RATIO * 0.4, 2.0, 3.0,
             4 - BLACK_RATIO * 0.7, 4.0, 5 - BLACK_RATIO * 0.5, 5.0, 6 - BLACK_RATIO * 0.3, 6.0]
_WHITE = [0, 2, 4, 5, 7, 9, 11]


def _key_start(note):
    return (note // 12) * 7 * KEY_WIDTH + _NOTE_POS[note % 12] * KEY_WIDTH


def _white_note_at(x):
    octave, rest = divmod(x, 7 * KEY_WIDTH)
    return int(octave) * 12 + _WHITE[int(rest // KEY_WIDTH)]


def lowest_visible_key(width=PANEL_W):
    end_of_last_key = _key_start(127) + KEY_WIDTH
    return min(48, _white_note_at(end_of_last_key - width) + 1)


def white_key_press_point(note, height_in_key=70):
    """Panel point on the lower part of a white key (below the black keys),
    and the velocity the framework derives from it (distance down the key)."""
    assert note % 12 in _WHITE, "only white keys have a lower part of their own"
    x = _key_start(note) - _key_start(lowest_visible_key()) + KEY_WIDTH / 2
    return int(x), KEYBOARD[1] + height_in_key, height_in_key / KEYBOARD[3]


# ---------------------------------------------------------------------------
# The lists of cases that the C++ and the Python tests share

CASES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "cases")


def read_case_list(name):
    """The rows of a list under tests/cases: each line that is neither blank
    nor a comment, split at '|', each field stripped."""
    with open(os.path.join(CASES, name), encoding="utf-8") as f:
        return [[field.strip() for field in line.split("|")] for line in f
                if line.strip() and not line.lstrip().startswith("#")]


def make_not_regular_file(folder, kind, name, target):
    """One kind of tests/cases/not-regular-files.txt, made in the folder."""
    path = os.path.join(folder, name)
    if kind == "pipe":
        os.mkfifo(path)
    elif kind == "folder":
        os.mkdir(path)
    elif kind == "link":
        os.symlink(target if os.path.isabs(target) else os.path.join(folder, target), path)
    elif kind == "gone":
        make_tone_file(path, 440.0)
        os.remove(path)
    else:
        raise ValueError("no such kind of file: " + kind)
    return path


# ---------------------------------------------------------------------------
# Sound analysis


def note_frequency(note):
    return 440.0 * 2 ** ((note - 69) / 12)


def cents(f, ref):
    return 1200 * math.log2(f / ref)


def sounding_range(samples, threshold=0.003):
    """First and one-past-last frame whose level exceeds threshold, or None."""
    loud = np.nonzero(np.max(np.abs(samples), axis=1) > threshold)[0]
    if len(loud) == 0:
        return None
    return int(loud[0]), int(loud[-1]) + 1


def spectrum(x, rate=RATE, pad=1 << 20):
    window = np.hanning(len(x))
    mag = np.abs(np.fft.rfft(x * window, pad))
    return mag, np.arange(len(mag)) * rate / pad


def dominant_frequency(x, rate=RATE):
    """Frequency of the strongest spectral peak, refined between bins."""
    mag, freqs = spectrum(x, rate)
    k = int(np.argmax(mag[1:-1])) + 1
    a, b, c = np.log(mag[k - 1:k + 2] + 1e-30)
    shift = 0.5 * (a - c) / (a - 2 * b + c)
    return (k + shift) * (freqs[1] - freqs[0])


def harmonic_ratio(x, f0, harmonics=(2, 3, 4), rate=RATE):
    """Power near the given harmonics of f0 relative to the power near f0.
    The bands are 3 % wide on each side, which also holds the stretched
    overtones of a real string."""
    mag, freqs = spectrum(x, rate)
    power = mag ** 2

    def band(f):
        return power[(freqs > f * 0.97) & (freqs < f * 1.03)].sum()

    return sum(band(f0 * h) for h in harmonics) / band(f0)


# The sine preset at full velocity, and what sets a pure tone apart from a
# recorded instrument's (the bounds are far apart on purpose).
SINE_PEAK = 0.15
SINE_CENTS = 5
PURE_HARMONICS = 1e-6
RICH_HARMONICS = 1e-3

def assert_sine(test, played, key, velocity=1.0, cents_tolerance=SINE_CENTS, level_tolerance=0.05,
                channel_tolerance=1e-3):
    """The one check that a played key is the sine tone: a pure tone at the
    key's pitch, its level following the velocity, the same in both channels.
    `played` has the steady part's frequency, harmonics, peak, left and right.
    The tolerances of pitch, level (relative to the full level) and channels
    are those of the path the sound took; purity is the same for every path."""
    expected = note_frequency(key)
    test.assertFalse(getattr(played, "broken", False),
                     "key %d: every recording broke off too often to hear the tone whole: %s" % (key, played))
    test.assertLess(abs(cents(played.frequency, expected)), cents_tolerance,
                    "key %d plays %s, expected a sine at %.2f Hz" % (key, played, expected))
    test.assertLess(played.harmonics, PURE_HARMONICS, "key %d is not a pure sine: %s" % (key, played))
    test.assertAlmostEqual(played.peak, SINE_PEAK * velocity, delta=level_tolerance * SINE_PEAK,
                           msg="sine level of key %d at velocity %.2f: %s" % (key, velocity, played))
    np.testing.assert_allclose(played.right, played.left, atol=channel_tolerance,
                               err_msg="both channels carry the same sine")


# Where a steady tone departs from what its own last two samples predict by more than this, the
# recording broke off: the 16-bit sink rounds a pure tone to within a tenth of it.
BREAK_LEVEL = 1e-3


def tone_breaks(x, frequency, rate=RATE):
    """The frames at which a steady tone of the frequency breaks off: where a
    sample departs from what the two before it predict. On a busy machine the
    sound server fills a late cycle with silence, and a recorder that reads
    late loses frames; a sound of other partials departs everywhere."""
    w = 2 * np.pi * frequency / rate
    residual = np.abs(x[2:] - 2 * np.cos(w) * x[1:-1] + x[:-2])
    return np.nonzero(residual > BREAK_LEVEL)[0] + 1


def silence_inserted(samples):
    """Frames in runs of exact silence, three frames or longer: what the sound
    server put in for cycles that came late. A sound, even one crossing zero,
    holds no such run."""
    quiet = np.concatenate(([False], np.all(samples == 0, axis=1), [False])).astype(int)
    edges = np.diff(quiet)
    lengths = np.nonzero(edges == -1)[0] - np.nonzero(edges == 1)[0]
    return int(lengths[lengths >= 3].sum())


# A key press as it is played for a recording.
HOLD = 0.8           # seconds a key is held: enough sound to measure
AFTER_RELEASE = 0.6  # recorded after the release, so that the note's end is in the recording
SKIP = 0.05          # the onset is left out of the analysis
ANALYSED = 0.6       # seconds analysed, all while the key is still down
RELEASE = 0.05       # seconds at the end of a note that may be its release
TRIES = 3            # recordings of a key whose tone broke off every time fail the test
SOUND_PATH_LATENCY = 0.1  # seconds from a press to its sound in the recording on an idle machine: 0.07 to 0.1


class Note:
    """One key press as recorded: the steady part of the note and its level.
    Fails the test when the key played nothing, stopped early or kept
    sounding after its release. A pure tone at the key's pitch is analysed
    where the recording did not break off (see tone_breaks); `broken` says
    that no such stretch was long enough."""

    def __init__(self, test, samples, key, velocity=1.0):
        span = sounding_range(samples)
        test.assertIsNotNone(span, "key %d played nothing" % key)
        start, end = span
        test.assertGreater(end - start, (SKIP + ANALYSED) * RATE,
                           "key %d sounded for only %.2f s while held %.1f s"
                           % (key, (end - start) / RATE, HOLD))
        # Silence at the end: the note stops once the key is up (later by what silence the sound server
        # put in meanwhile).
        test.assertLess(end - silence_inserted(samples[start:end]), len(samples) - 0.1 * RATE,
                        "key %d still sounds %.1f s after its release" % (key, AFTER_RELEASE))
        held = samples[start + int(SKIP * RATE):end - int(RELEASE * RATE)]
        first, self.breaks, self.broken = 0, 0, False
        breaks = tone_breaks(held[:, 0], dominant_frequency(held[:, 0]))
        # A few breaks in a pure tone, not the departures of a sound of many partials.
        if 0 < len(breaks) < 0.01 * len(held):
            self.breaks = 1 + int(np.count_nonzero(np.diff(breaks) > 2))
            edges = np.concatenate(([0], breaks + 1, [len(held)]))
            longest = int(np.argmax(np.diff(edges)))
            first = int(edges[longest])
            self.broken = edges[longest + 1] - first < ANALYSED * RATE
        steady = held[first:first + int(ANALYSED * RATE)]
        self.key = key
        self.velocity = velocity
        self.left, self.right = steady[:, 0], steady[:, 1]
        self.peak = float(np.max(np.abs(steady)))
        self.all_peak = float(np.max(np.abs(samples)))
        self.frequency = dominant_frequency(self.left)
        self.harmonics = harmonic_ratio(self.left, self.frequency)

    def __str__(self):
        return "%.2f Hz, peak %.4f, harmonics/fundamental %.2e%s" % (
            self.frequency, self.peak, self.harmonics,
            ", the recording broke off %d times" % self.breaks if self.breaks else "")


# ---------------------------------------------------------------------------
# Processes


class Session:
    """One private X display, optionally one private sound server, and the
    program under test, all under one temporary folder."""

    def __init__(self, executable, sound=False):
        self.executable = os.path.abspath(executable)
        self.tmp = tempfile.mkdtemp(prefix="tindra-e2e-")
        self.home = self._folder("home")
        self.runtime = self._folder("runtime")
        self._processes = []  # stopped in reverse order
        self._logs = []
        self.xvfb = None
        self.x = None
        self.display_name = None
        self.pulse = None
        self.pulse_socket = os.path.join(self.runtime, "pulse-native")
        self.app = None
        self._app_log = None
        try:
            self._start_display()
            if sound:
                self._start_sound_server()
        except BaseException:
            self.close()
            raise

    # -- bookkeeping

    def _folder(self, name):
        path = os.path.join(self.tmp, name)
        os.makedirs(path, mode=0o700)
        return path

    def _log(self, name):
        f = open(os.path.join(self.tmp, name + ".log"), "wb")
        self._logs.append(f)
        return f

    def _base_env(self):
        env = dict(os.environ)
        for name in ("DISPLAY", "PULSE_SERVER", "PULSE_SINK", "PULSE_SOURCE", "XAUTHORITY",
                     "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
            env.pop(name, None)
        env.update({
            "HOME": self.home,
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            # No D-Bus session: nothing may autolaunch a bus that outlives the test.
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.runtime, "no-bus"),
            # The JACK client library must not start a server of its own.
            "JACK_NO_START_SERVER": "1",
        })
        client_conf = os.path.join(self.tmp, "pulse-client.conf")
        if not os.path.exists(client_conf):
            with open(client_conf, "w") as f:
                f.write("autospawn = no\n")
                # The client library creates ~/.config/pulse/cookie in a home
                # that has none, as it does for every sound program; keep it
                # with the session's server instead, so that a home stays as
                # the program itself leaves it.
                f.write("cookie-file = %s\n" % os.path.join(self.runtime, "pulse-cookie"))
        env["PULSE_CLIENTCONFIG"] = client_conf
        return env

    def x_env(self):
        env = self._base_env()
        env["DISPLAY"] = self.display_name
        return env

    def sound_env(self):
        env = self._base_env()
        env["PULSE_SERVER"] = "unix:" + self.pulse_socket
        return env

    def log_text(self, name):
        try:
            with open(os.path.join(self.tmp, name + ".log"), "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def close(self):
        for proc in reversed(self._processes):
            stop_process(proc)
        self._processes.clear()
        if self.x is not None:
            try:
                self.x.close()
            except Exception:
                pass
            self.x = None
        for f in self._logs:
            f.close()
        keep = os.environ.get("TINDRA_E2E_KEEP")  # a folder to keep logs and screenshots in
        if keep and os.path.isdir(self.tmp):
            dest = os.path.join(keep, os.path.basename(self.tmp))
            shutil.copytree(self.tmp, dest, ignore=shutil.ignore_patterns("runtime"),
                            dirs_exist_ok=True)
        shutil.rmtree(self.tmp, ignore_errors=True)

    # -- X display

    def _start_display(self):
        # Xvfb picks a free display number itself and reports it on a pipe,
        # so parallel tests never race for one.
        read_end, write_end = os.pipe()
        try:
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                 "%dx%dx24" % (SCREEN_W, SCREEN_H), "-noreset", "-nolisten", "tcp"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                stdout=self._log("xvfb"), stderr=subprocess.STDOUT,
                env=self._base_env(), start_new_session=True)
            self._processes.append(self.xvfb)
            os.close(write_end)
            write_end = None
            number = b""
            deadline = time.monotonic() + PROCESS_TIMEOUT
            while not number.endswith(b"\n"):
                ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
                if not ready:
                    raise AssertionError("Xvfb did not report a display:\n" + self.log_text("xvfb"))
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise AssertionError("Xvfb ended:\n" + self.log_text("xvfb"))
                number += chunk
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        self.display_name = ":" + number.decode().strip()
        self.x = xdisplay.Display(self.display_name)
        # With no window manager the framework only sets WM_PROTOCOLS on its
        # window when these atoms exist already; -noreset keeps them alive.
        self.wm_protocols = self.x.intern_atom("WM_PROTOCOLS")
        self.wm_delete_window = self.x.intern_atom("WM_DELETE_WINDOW")
        self.x.sync()
        self.root = self.x.screen().root

    def xdotool(self, *args, check=True):
        return subprocess.run(["xdotool"] + [str(a) for a in args], env=self.x_env(),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=PROCESS_TIMEOUT, check=check, text=True)

    def visible_windows_named(self, pattern):
        result = self.xdotool("search", "--onlyvisible", "--name", pattern, check=False)
        return [int(w) for w in result.stdout.split()]

    def window_rect(self, wid):
        """Screen rectangle (x, y, width, height) of a window."""
        win = self.x.create_resource_object("window", wid)
        geometry = win.get_geometry()
        origin = self.root.translate_coords(win, 0, 0)
        return origin.x, origin.y, geometry.width, geometry.height

    def top_level_windows(self):
        """Viewable children of the root window: (id, name, override-redirect, rect)."""
        found = []
        for win in self.root.query_tree().children:
            try:
                attributes = win.get_attributes()
                if attributes.map_state != X.IsViewable:
                    continue
                name = win.get_wm_name()
                if isinstance(name, bytes):
                    name = name.decode(errors="replace")
                found.append((win.id, name, bool(attributes.override_redirect),
                              self.window_rect(win.id)))
            except Exception:
                continue  # the window went away meanwhile
        return found

    def screenshot(self, rect=(0, 0, SCREEN_W, SCREEN_H)):
        """RGB pixels of a screen rectangle as an (h, w, 3) uint8 array."""
        x, y, w, h = rect
        image = self.root.get_image(x, y, w, h, X.ZPixmap, 0xFFFFFFFF)
        pixels = np.frombuffer(image.data, dtype=np.uint8).reshape(h, w, 4)
        return pixels[:, :, 2::-1].copy()  # the server stores blue, green, red, pad

    def save_screenshot(self, name, rect=(0, 0, SCREEN_W, SCREEN_H)):
        # Where a popup has just closed the screen keeps its pixels until the
        # window below repaints.
        if self.app is not None and self.app.poll() is None:
            self.wait_until_still()
        path = os.path.join(self.tmp, name + ".png")
        write_png(path, self.screenshot(rect))
        return path

    # -- sound server

    def _start_sound_server(self):
        env = self.sound_env()
        env.pop("PULSE_SERVER")
        self.pulse = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "--system=false", "-n", "--use-pid-file=no",
             "--exit-idle-time=-1", "--disallow-exit", "--log-target=stderr",
             "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + self.pulse_socket,
             "-L", "module-null-sink sink_name=%s rate=%d channels=2" % (SINK, RATE)],
            stdin=subprocess.DEVNULL, stdout=self._log("pulseaudio"), stderr=subprocess.STDOUT,
            env=env, start_new_session=True)
        self._processes.append(self.pulse)

        def ready():
            if self.pulse.poll() is not None:
                raise AssertionError("pulseaudio ended:\n" + self.log_text("pulseaudio"))
            if not os.path.exists(self.pulse_socket):
                return False
            sinks = subprocess.run(["pactl", "list", "short", "sinks"], env=self.sound_env(),
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   timeout=PROCESS_TIMEOUT, text=True)
            return sinks.returncode == 0 and SINK in sinks.stdout

        wait_until(ready, PROCESS_TIMEOUT, "the sound server")

    def record(self):
        """Starts recording what the sink plays; returns a Recording."""
        return Recording(self)

    # -- the program

    def start_app(self, args=(), home=None, cwd=None):
        """Starts tindra; without a sound server of ours its sound output
        points at a server that does not exist. Its home and working folder
        are the session's home unless given."""
        assert self.app is None
        env = self.x_env()
        if home is not None:
            env["HOME"] = home
            env["XDG_CONFIG_HOME"] = os.path.join(home, ".config")
        if self.pulse is not None:
            env["PULSE_SERVER"] = "unix:" + self.pulse_socket
        else:
            env["PULSE_SERVER"] = "unix:" + os.path.join(self.runtime, "no-sound-server")
        self.app = subprocess.Popen(self.command(args), cwd=cwd or self.home, env=self.app_env(env),
                                    stdin=subprocess.DEVNULL, stdout=self._log("tindra"),
                                    stderr=subprocess.STDOUT, start_new_session=True)
        self._processes.append(self.app)
        return self.app

    def command(self, args):
        """The command line that starts the program (another session runs it through a loader)."""
        return [self.executable] + list(args)

    def app_env(self, env):
        """The program's environment, as start_app made it."""
        return env

    def wait_for_main_window(self, timeout=PROCESS_TIMEOUT):
        pattern = "^" + TITLE.replace(".", r"\.") + "$"

        def found():
            if self.app.poll() is not None:
                raise AssertionError("tindra ended with %s before showing its window:\n%s"
                                     % (self.app.returncode, self.log_text("tindra")))
            windows = self.visible_windows_named(pattern)
            return windows[0] if len(windows) == 1 else None

        self.window = wait_until(found, timeout, "the window titled " + TITLE)
        self.origin = self.window_rect(self.window)[:2]
        return self.window

    def panel_rect_on_screen(self, rect):
        x, y, w, h = rect
        return self.origin[0] + x, self.origin[1] + y, w, h

    def panel_shot(self, rect=(0, 0, PANEL_W, PANEL_H)):
        return self.screenshot(self.panel_rect_on_screen(rect))

    def wait_for_change(self, rect, before, what, timeout=PROCESS_TIMEOUT):
        """Waits until a panel rectangle no longer looks like `before`."""
        return wait_until(lambda: not np.array_equal(self.panel_shot(rect), before),
                          timeout, what)

    def wait_until_still(self, rect=(0, 0, PANEL_W, PANEL_H), quiet=0.3, timeout=PROCESS_TIMEOUT):
        """Waits until a panel rectangle stops changing for `quiet` seconds."""
        last = self.panel_shot(rect)
        since = time.monotonic()
        deadline = since + timeout
        while time.monotonic() - since < quiet:
            if time.monotonic() > deadline:
                raise AssertionError("the panel kept changing")
            time.sleep(0.05)
            now = self.panel_shot(rect)
            if not np.array_equal(now, last):
                last, since = now, time.monotonic()
        return last

    def info_label_has_text(self):
        # The label is transparent over the grey band: any other pixel is text.
        label = self.panel_shot(INFO_LABEL).astype(int)
        return bool(np.any(np.abs(label - LIGHTGREY) > 6))

    def wait_for_start_up(self):
        """Waits until the start-up notifications have loaded the first preset,
        whose name then shows in the info label, and the panel is still."""
        wait_until(self.info_label_has_text, PROCESS_TIMEOUT, "text in the info label")
        return self.wait_until_still()

    def is_running(self):
        return self.app is not None and self.app.poll() is None

    def move_to(self, px, py):
        x, y = self.origin[0] + px, self.origin[1] + py
        pointer = self.root.query_pointer()
        # xdotool's --sync waits for a motion, which never comes when the
        # pointer is there already.
        if (pointer.root_x, pointer.root_y) != (x, y):
            self.xdotool("mousemove", "--sync", x, y)

    def click(self, px, py):
        self.move_to(px, py)
        self.xdotool("click", 1)

    def click_control(self, rect):
        self.click(*centre(rect))

    def hold(self, px, py, seconds):
        self.move_to(px, py)
        self.xdotool("mousedown", 1)
        try:
            time.sleep(seconds)
        finally:
            self.xdotool("mouseup", 1)

    def play_key(self, test, key, hold=HOLD):
        """Holds a white key of the on-screen keyboard with the mouse while
        the sink is recorded; returns the Note."""
        x, y, velocity = white_key_press_point(key)
        self.move_to(x, y)
        return self._play_held(test, "key %d" % key, key, velocity,
                               lambda: self.xdotool("mousedown", 1), lambda: self.xdotool("mouseup", 1), hold)

    def _play_held(self, test, name, key, velocity, press, release, hold):
        """Presses, holds and releases while the sink is recorded; returns the
        Note. A recording that broke off is made again, and so is one whose
        press reached the program too late to leave a note to analyse: a busy
        machine may hold the program back for a moment, and it then takes
        the press and the release together. A press taken in time and a
        note cut short fail the test."""
        for attempt in range(TRIES):
            recording = self.record()
            pressed = time.monotonic()
            press()
            try:
                time.sleep(hold)
            finally:
                release()
            time.sleep(AFTER_RELEASE)
            samples = recording.stop()
            span = sounding_range(samples)
            if span is not None and span[1] - span[0] <= (SKIP + ANALYSED) * RATE:
                late = (span[0] - recording.frame_at(pressed)) / RATE - SOUND_PATH_LATENCY
                if late > hold - SKIP - ANALYSED and attempt < TRIES - 1:
                    print("  %s: the press reached the program %.2f s late; again" % (name, late),
                          file=sys.stderr)
                    continue
                print("  %s: sounded from %.2f s after the press" % (name, late + SOUND_PATH_LATENCY),
                      file=sys.stderr)
            note = Note(test, samples, key, velocity)
            print("  %s: %s" % (name, note), file=sys.stderr)
            if not note.broken:
                break
        return note

    def choose_from_combo(self, box, item_id):
        """Opens a combo box's popup and clicks the item with that id; waits
        until the popup has gone. The popup highlights the item under the
        pointer on a timer of its own, takes a click only once it is 250 ms
        old, and sees the button only if that timer runs while it is down:
        on a busy machine, which may hand the program a quick click's press
        and release together, the pointer rests on the item a moment, the
        button is held a moment, and the click is made again while the popup
        is still open."""
        self.click_control(box)

        def popup():
            menus = self.visible_windows_named("^menu$")
            return menus[0] if len(menus) == 1 else None

        menu = wait_until(popup, PROCESS_TIMEOUT, "the combo box popup")
        mx, my, mw, _ = self.window_rect(menu)
        item_height = box[3] - 2
        time.sleep(POPUP_CLICK_DELAY)
        self.xdotool("mousemove", "--sync", mx + mw // 2,
                     my + POPUP_BORDER + (item_id - 1) * item_height + item_height // 2)
        for _ in range(3):
            time.sleep(0.3)
            self.xdotool("mousedown", 1)
            time.sleep(0.1)
            self.xdotool("mouseup", 1)
            try:
                # What the item starts may keep the message thread busy a while (a new audio driver:
                # a second and a half).
                wait_until(lambda: not self.visible_windows_named("^menu$"), 5.0, "the combo box popup to close")
                return
            except AssertionError:
                continue
        raise AssertionError("the combo box popup stayed open")

    # -- files dropped from the desktop

    def drop_files(self, paths, point=DROP_POINT, timeout=PROCESS_TIMEOUT):
        """Drops files on a panel point as a file manager does; see XdndSource."""
        return self.drop_uris([file_uri(p) for p in paths], point, timeout)

    def drop_file_and_wait(self, path):
        """Drops one file and waits for its first visible effect: another text
        in the info label, a message box, or the end of the program. Returns
        the XdndSource, which tells what the window answered."""
        label = self.wait_until_still(INFO_LABEL)
        source = self.drop_files([path])
        wait_until(lambda: self.message_boxes() or not self.is_running()
                   or not np.array_equal(self.panel_shot(INFO_LABEL), label),
                   PROCESS_TIMEOUT, "an effect of dropping " + path)
        return source

    def drop_uris(self, uris, point=DROP_POINT, timeout=PROCESS_TIMEOUT):
        source = XdndSource(self.display_name, "".join(u + "\r\n" for u in uris).encode())
        try:
            x, y = point
            return source.drop(self.window, self.origin[0] + x, self.origin[1] + y, timeout)
        finally:
            source.close()

    # -- message boxes

    def message_boxes(self, title=SORRY_TITLE):
        return self.visible_windows_named("^%s$" % title)

    def wait_for_message_box(self, title=SORRY_TITLE, timeout=PROCESS_TIMEOUT):
        return wait_until(lambda: self.message_boxes(title), timeout,
                          "a message box titled " + title)[0]

    def dismiss_message_box(self, title=SORRY_TITLE):
        """Closes the box with Return, as a user would: it has the keyboard
        focus. The window takes the focus back itself; nothing here gives it
        back, as no window manager does here."""
        self.xdotool("key", "Return")
        wait_until(lambda: not self.message_boxes(title), PROCESS_TIMEOUT,
                   "the message box to close")
        self.wait_until_still()

    # -- the computer keyboard

    def play_letter(self, test, letter="a", note=72, hold=HOLD):
        """Holds a letter key of the computer keyboard, which plays the
        on-screen keyboard, while the sink is recorded; returns the Note,
        which fails the test unless the note sounded for as long as the key
        was held. The key goes wherever the display's focus is. The
        display's autorepeat is off: it would turn a held key into presses
        and releases, each of which restarts the note."""
        self.x.change_keyboard_control(auto_repeat_mode=X.AutoRepeatModeOff)
        self.x.sync()
        return self._play_held(test, "letter %s" % letter, note, 1.0,
                               lambda: self.xdotool("keydown", letter), lambda: self.xdotool("keyup", letter),
                               hold)

    def loudest_while(self, action):
        """Records the sink while action() runs, and a little after; returns
        the loudest sample, which is 0 when nothing played."""
        recording = self.record()
        try:
            action()
        finally:
            time.sleep(AFTER_RELEASE)
            samples = recording.stop()
        return float(np.max(np.abs(samples))) if len(samples) else 0.0

    # -- the file dialog (zenity, a program of its own)

    def file_dialogs(self):
        return self.visible_windows_named("^%s$" % OPEN_DIALOG_TITLE.replace(".", r"\."))

    def wait_for_file_dialog(self, timeout=FILE_DIALOG_TIMEOUT):
        return wait_until(lambda: self.file_dialogs(), timeout, "the file dialog")[0]

    def wait_for_file_dialog_to_close(self, timeout=PROCESS_TIMEOUT):
        wait_until(lambda: not self.file_dialogs(), timeout, "the file dialog to close")

    def cancel_file_dialog(self, dialog):
        """Gives the dialog the focus, as a click on it would, and presses Escape."""
        self.xdotool("windowfocus", "--sync", dialog)
        self.xdotool("key", "Escape")
        self.wait_for_file_dialog_to_close()
        self.wait_until_still()

    def choose_in_file_dialog(self, dialog, name):
        """Gives the dialog the focus and types ./NAME, a name in the folder
        that it shows, into its location field; then Return."""
        self.type_in_file_dialog(dialog, "./" + name)

    def type_in_file_dialog(self, dialog, text, field=None, clear=False, timeout=PROCESS_TIMEOUT):
        """Gives the dialog the focus, or clicks its field at a point of the
        screen, empties the field if asked, and types the text into its
        location or file name field; then Return. Waits until the dialog has
        closed."""
        if field is None:
            self.xdotool("windowfocus", "--sync", dialog)
        else:
            self.xdotool("mousemove", "--sync", *field)
            self.xdotool("click", 1)
        if clear:
            self.xdotool("key", "ctrl+a", "BackSpace")
        self.xdotool("type", "--delay", "20", text)
        # The field takes the text asynchronously; its cursor blinks, which
        # leaves still moments between.
        self.wait_until_window_still(dialog)
        self.xdotool("key", "Return")
        self.wait_for_file_dialog_to_close(timeout)
        self.wait_until_still()

    def wait_until_window_still(self, window, quiet=0.3):
        """Waits until a window of the screen stops changing for `quiet`
        seconds, or for as long as a process may take."""
        rect = self.window_rect(window)
        last, since = self.screenshot(rect), time.monotonic()
        deadline = since + PROCESS_TIMEOUT
        while time.monotonic() - since < quiet and time.monotonic() < deadline:
            time.sleep(0.05)
            now = self.screenshot(rect)
            if not np.array_equal(now, last):
                last, since = now, time.monotonic()

    def raise_main_window(self):
        """Brings the main window above the dialog, which covers it when no
        window manager places the dialog."""
        self.xdotool("windowraise", self.window)
        self.x.sync()

    def close_window(self):
        """Asks the window to close as a window manager's close button would."""
        win = self.x.create_resource_object("window", self.window)
        event = protocol.event.ClientMessage(
            window=win, client_type=self.wm_protocols,
            data=(32, [self.wm_delete_window, X.CurrentTime, 0, 0, 0]))
        win.send_event(event, event_mask=X.NoEventMask)
        self.x.flush()

    def wait_for_exit(self, timeout=PROCESS_TIMEOUT):
        try:
            return self.app.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("tindra is still running %.0f s after its window was closed"
                                 % timeout)


def stop_process(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(5)


class XdndSource:
    """A drag source on its own X connection that speaks XDND version 3, the
    version the framework accepts, as GTK and Qt do with it: it owns the
    XdndSelection and offers text/uri-list, sends XdndEnter and XdndPosition,
    answers the target's selection requests with the URI list, and drops once
    the target accepts. The framework also reports a drop that it swallowed as
    finished, so a finished drop proves nothing: check its effect."""

    VERSION = 3
    URI_LIST = "text/uri-list"

    def __init__(self, display_name, uri_list):
        self.data = uri_list
        self.x = xdisplay.Display(display_name)
        self.atoms = {name: self.x.intern_atom(name) for name in (
            "XdndSelection", "XdndEnter", "XdndPosition", "XdndStatus", "XdndLeave", "XdndDrop",
            "XdndFinished", "XdndActionCopy", self.URI_LIST)}
        self.window = self.x.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        self.window.set_selection_owner(self.atoms["XdndSelection"], X.CurrentTime)
        self.x.sync()
        self.accepted = None      # from the last XdndStatus
        self.finished = False
        self.requests = 0         # selection requests answered with the list

    def close(self):
        self.x.close()

    def _send(self, target, kind, longs):
        event = protocol.event.ClientMessage(
            window=target, client_type=self.atoms[kind],
            data=(32, [self.window.id] + list(longs)))
        target.send_event(event, event_mask=X.NoEventMask)
        self.x.flush()

    def _answer(self, request):
        prop = request.property or request.target  # an old client may leave it None
        if request.target == self.atoms[self.URI_LIST]:
            request.requestor.change_property(prop, request.target, 8, self.data)
            self.requests += 1
        else:
            prop = X.NONE
        notify = protocol.event.SelectionNotify(
            time=request.time, requestor=request.requestor, selection=request.selection,
            target=request.target, property=prop)
        request.requestor.send_event(notify, event_mask=X.NoEventMask)
        self.x.flush()

    def _pump(self, until, deadline):
        """Handles events until until() holds or the deadline passes."""
        while not until():
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return False
            if not self.x.pending_events():
                select.select([self.x.fileno()], [], [], min(remaining, 0.1))
                if not self.x.pending_events():
                    continue
            event = self.x.next_event()
            if event.type == X.SelectionRequest:
                self._answer(event)
            elif event.type == X.ClientMessage:
                kind, longs = event.client_type, event.data[1]
                if kind == self.atoms["XdndStatus"]:
                    self.accepted = bool(longs[1] & 1)
                elif kind == self.atoms["XdndFinished"]:
                    self.finished = True
        return True

    def drop(self, target_id, x, y, timeout):
        """Drags the list to screen point (x, y) of the target window and
        drops it there if the target accepts. Returns self, whose accepted,
        finished and requests tell what the target answered."""
        target = self.x.create_resource_object("window", target_id)
        deadline = time.monotonic() + timeout
        self._send(target, "XdndEnter", [self.VERSION << 24, self.atoms[self.URI_LIST], 0, 0])
        self._send(target, "XdndPosition", [0, (x << 16) | y, X.CurrentTime,
                                            self.atoms["XdndActionCopy"]])
        self._pump(lambda: self.accepted is not None, deadline)
        if not self.accepted:
            self._send(target, "XdndLeave", [0, 0, 0, 0])
            return self
        self._send(target, "XdndDrop", [0, X.CurrentTime, 0, 0])
        self._pump(lambda: self.finished, deadline)
        return self


class Recording:
    """parecord on the sink's monitor, raw float samples at RATE, stereo.
    The small latency keeps parecord from losing the end when it is stopped."""

    def __init__(self, session):
        name = "recording-%d" % time.monotonic_ns()
        self.path = os.path.join(session.tmp, name + ".raw")
        self.proc = subprocess.Popen(
            ["parecord", "--latency-msec=50", "--device=%s.monitor" % SINK, "--raw",
             "--format=float32le", "--rate=%d" % RATE, "--channels=2", self.path],
            env=session.sound_env(), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=session._log(name), start_new_session=True)
        session._processes.append(self.proc)

        def flowing():
            if self.proc.poll() is not None:
                raise AssertionError("parecord ended: " + session.log_text(name))
            return os.path.exists(self.path) and os.path.getsize(self.path) >= 0.1 * RATE * 8

        wait_until(flowing, PROCESS_TIMEOUT, "the recording to start")
        # Where the recording stood a moment ago, to place later moments in it.
        self._then, self._frames_then = time.monotonic(), os.path.getsize(self.path) // 8

    def frame_at(self, moment):
        """The frame recorded at a time.monotonic() moment, give or take the
        recorder's latency."""
        return self._frames_then + (moment - self._then) * RATE

    def stop(self):
        """Stops the recorder; returns the samples as an (n, 2) float array."""
        self.proc.send_signal(signal.SIGINT)
        self.proc.wait(PROCESS_TIMEOUT)
        data = np.fromfile(self.path, dtype="<f4")
        os.remove(self.path)
        return data[: len(data) // 2 * 2].reshape(-1, 2)


# ---------------------------------------------------------------------------


# The exit status of a run in which tests were skipped and none failed; ctest
# reports the run as skipped (SKIP_RETURN_CODE), and the test command then
# looks at each reason, printed as GoogleTest prints a skip's.
SKIPPED_EXIT = 77


def main(*more):
    """Test files call this: `python3 test_x.py /path/to/tindra [MORE...] [unittest options]`,
    where MORE names further arguments, which become attributes of TindraTestCase.
    A test that cannot run on this machine says why with self.skipTest("machine lacks ...")."""
    wanted = 2 + len(more)
    if len(sys.argv) < wanted or not os.access(sys.argv[1], os.X_OK):
        sys.stderr.write("usage: %s /path/to/tindra %s[unittest options]\n"
                         % (sys.argv[0], "".join(m.upper() + " " for m in more)))
        sys.exit(2)
    TindraTestCase.executable = sys.argv[1]
    for name, value in zip(more, sys.argv[2:wanted]):
        setattr(TindraTestCase, name, value)
    run([sys.argv[0]] + sys.argv[wanted:])


def run(argv):
    """Runs the calling file's tests with these unittest arguments and exits as the test command reads
    it: 1 when one failed, SKIPPED_EXIT when some were skipped (each skip's reason printed as
    GoogleTest prints it), else 0."""
    result = unittest.main(argv=argv, verbosity=2, exit=False).result
    for test, reason in result.skipped:
        print("%s: Skipped\n%s\n[  SKIPPED ] %s" % (test.id(), reason, test.id()))
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIPPED_EXIT if result.skipped else 0)


class TindraTestCase(unittest.TestCase):
    executable = None
    with_sound = False

    def start(self, args=()):
        """A fresh display (and sound server) with tindra on it, its window up."""
        session = Session(self.executable, sound=self.with_sound)
        self.addCleanup(session.close)
        session.start_app(args)
        session.wait_for_main_window()
        return session

    def assertSine(self, note, key):
        # The voice's level follows the velocity, which the key gets from how
        # far down it is pressed.
        assert_sine(self, note, key, note.velocity)

    def assertPitch(self, note, frequency, what, tolerance_cents=SINE_CENTS):
        self.assertLess(abs(cents(note.frequency, frequency)), tolerance_cents,
                        "key %d plays %s; %s is at %.2f Hz" % (note.key, note, what, frequency))

    def assertQuitsCleanly(self, session):
        session.close_window()
        code = session.wait_for_exit()
        self.assertEqual(code, 0, "exit code after closing the window; output:\n"
                         + session.log_text("tindra"))
