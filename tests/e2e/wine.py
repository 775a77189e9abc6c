"""The Windows build under Wine, driven by the same harness as the Linux
program: a Session whose program is Tindra.exe run by wine64 in a Wine prefix
of the test's own, with the private X display and sound server of the
harness. Wine's windows are X windows with the program's titles, and its
"Windows Audio" device plays through the session's PulseAudio server.
"""

import os
import shutil
import subprocess
import tempfile
import time

import harness

WINE64 = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64"
# The first start in a new prefix sets up Wine's windowing first.
WINDOW_TIMEOUT = 90.0
SETUP_TIMEOUT = 300.0
# How long the main window must stay the same before it counts as the one.
STEADY = 3.0

# The interface's face, "Microsoft YaHei", as Wine substitutes it: Debian's
# Noto Sans CJK, which Wine finds through fontconfig.
CJK_SUBSTITUTE = "Noto Sans CJK SC"


def path_in_wine(path):
    """The path by which a Windows program under Wine reaches a Linux file: drive Z: is the Linux root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class WinePrefix:
    """A new Wine prefix in a temporary folder, with the CJK face substituted
    for the interface's; its wineserver is stopped and the folder removed on
    close()."""

    def __init__(self, display_name):
        self.tmp = tempfile.mkdtemp(prefix="tindra-wine-")
        self.path = os.path.join(self.tmp, "prefix")
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        try:
            self.run(display_name, ["wineboot", "--init"])
            self.run(display_name, ["reg", "add", r"HKCU\Software\Wine\Fonts\Replacements",
                                    "/v", "Microsoft YaHei", "/t", "REG_SZ", "/d", CJK_SUBSTITUTE, "/f"])
        except BaseException:
            self.close()
            raise

    def env(self, base=None):
        env = dict(base if base is not None else os.environ)
        env.update({
            "WINEPREFIX": self.path,
            "WINEARCH": "win64",
            "WINEDEBUG": "-all",
            # No prompts for Mono or Gecko, and no menu entries on the host's desktop.
            "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
        })
        env.setdefault("HOME", self.home)
        return env

    def run(self, display_name, command, timeout=SETUP_TIMEOUT, check=True, debug=None):
        """Runs a Windows program in the prefix to its end; returns the CompletedProcess, whose output
        has Wine's messages of the debug channels named (WINEDEBUG's form, e.g. "+loaddll")."""
        env = self.env({k: v for k, v in os.environ.items() if k not in ("PULSE_SERVER", "DISPLAY")})
        if debug is not None:
            env["WINEDEBUG"] = debug
        env["HOME"] = self.home
        env["DISPLAY"] = display_name
        env["PULSE_SERVER"] = "unix:/nonexistent"
        result = subprocess.run([WINE64] + command, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
        if check and result.returncode != 0:
            raise AssertionError("%s ended with %d:\n%s" % (" ".join(command), result.returncode,
                                                           result.stdout.decode(errors="replace")))
        return result

    def windows_path(self, drive_c_path):
        """The Linux path of a path on the prefix's C: drive."""
        return os.path.join(self.path, "drive_c", *drive_c_path.replace("\\", "/").split("/")[1:])

    def close(self):
        subprocess.run([WINESERVER, "--kill"], env=self.env(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=harness.PROCESS_TIMEOUT, check=False)
        shutil.rmtree(self.tmp, ignore_errors=True)


class WineSession(harness.Session):
    """A harness Session whose program runs under wine64 in the given prefix."""

    def __init__(self, executable, prefix, sound=False):
        self.prefix = prefix
        super().__init__(executable, sound=sound)

    def command(self, args):
        return [WINE64, self.executable] + list(args)

    def app_env(self, env):
        return self.prefix.env(env)

    def choose_in_open_dialog(self, dialog, path):
        """Types the file's whole path into the file name field of Windows' Open dialog, which Wine lays out
        at the foot of the dialog, left of the list of file types; then Return. The dialog shows a moment
        before its field takes input: once it is still, the field is clicked, and while the dialog stays
        open, emptied and typed into again."""
        x, y, w, h = self.window_rect(dialog)
        for attempt in range(3):
            self.wait_until_window_still(dialog, quiet=1.0)
            try:
                self.type_in_file_dialog(dialog, path_in_wine(path), field=(x + w - 325, y + h - 43),
                                         clear=attempt > 0, timeout=10)
                return
            except AssertionError:
                if not self.file_dialogs():
                    raise
        raise AssertionError("the Open dialog took no file name")

    def wait_for_main_window(self, timeout=WINDOW_TIMEOUT):
        super().wait_for_main_window(timeout)
        # Wine shows a first window that JUCE then replaces as it sets the title bar up, and places it:
        # the main window is the one that stays, centred on the screen, for a while.
        centred = ((harness.SCREEN_W - harness.PANEL_W) // 2, (harness.SCREEN_H - harness.PANEL_H) // 2)
        pattern = "^" + harness.TITLE.replace(".", r"\.") + "$"
        seen = [None, time.monotonic()]

        def settled():
            windows = self.visible_windows_named(pattern)
            try:
                window = windows[0] if len(windows) == 1 and self.window_rect(windows[0])[:2] == centred else None
            except Exception:  # the window went while it was looked at
                window = None
            if window != seen[0]:
                seen[:] = [window, time.monotonic()]
            return window is not None and time.monotonic() - seen[1] > STEADY

        harness.wait_until(settled, timeout, "the main window to settle at the centre of the screen")
        self.window = seen[0]
        self.origin = centred
        return self.window


def start_display_only():
    """A session with a display and nothing else, for setting up a prefix."""
    return harness.Session(WINE64)
