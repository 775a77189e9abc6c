"""Runs the real tindra executable as a user would: on a private X display,
optionally with a private sound server, driven by mouse clicks and window
messages, observed through screenshots and recordings of what it plays.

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

    def start_app(self, args=()):
        """Starts tindra; without a sound server of ours its sound output
        points at a server that does not exist."""
        assert self.app is None
        env = self.x_env()
        if self.pulse is not None:
            env["PULSE_SERVER"] = "unix:" + self.pulse_socket
        else:
            env["PULSE_SERVER"] = "unix:" + os.path.join(self.runtime, "no-sound-server")
        self.app = subprocess.Popen([self.executable] + list(args), cwd=self.home, env=env,
                                    stdin=subprocess.DEVNULL, stdout=self._log("tindra"),
                                    stderr=subprocess.STDOUT, start_new_session=True)
        self._processes.append(self.app)
        return self.app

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

    def wait_for_start_up(self):
        """Waits until the start-up notifications have loaded the first preset,
        whose name then shows in the info label, and the panel is still."""
        def label_has_text():
            label = self.panel_shot(INFO_LABEL).astype(int)
            return np.any(np.abs(label - LIGHTGREY) > 6)

        wait_until(label_has_text, PROCESS_TIMEOUT, "text in the info label")
        return self.wait_until_still()

    def move_to(self, px, py):
        self.xdotool("mousemove", "--sync", self.origin[0] + px, self.origin[1] + py)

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

    def choose_from_combo(self, box, item_id):
        """Opens a combo box's popup and clicks the item with that id; waits
        until the popup has gone."""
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
        self.xdotool("click", 1)
        wait_until(lambda: not self.visible_windows_named("^menu$"), PROCESS_TIMEOUT,
                   "the combo box popup to close")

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

    def stop(self):
        """Stops the recorder; returns the samples as an (n, 2) float array."""
        self.proc.send_signal(signal.SIGINT)
        self.proc.wait(PROCESS_TIMEOUT)
        data = np.fromfile(self.path, dtype="<f4")
        os.remove(self.path)
        return data[: len(data) // 2 * 2].reshape(-1, 2)


# ---------------------------------------------------------------------------


def main():
    """Test files call this: `python3 test_x.py /path/to/tindra [unittest options]`."""
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        sys.stderr.write("usage: %s /path/to/tindra [unittest options]\n" % sys.argv[0])
        sys.exit(2)
    TindraTestCase.executable = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)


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

    def assertQuitsCleanly(self, session):
        session.close_window()
        code = session.wait_for_exit()
        self.assertEqual(code, 0, "exit code after closing the window; output:\n"
                         + session.log_text("tindra"))
