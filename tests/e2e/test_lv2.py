#!/usr/bin/python3
"""Tindra's LV2 plugin in Debian's own LV2 host: jalv, under a private JACK
server with the dummy backend, played through its MIDI input port and
recorded from its audio output ports by a JACK client of the test's own;
and the bundle as lilv reads it (lv2ls, lv2info).

A preset is picked as a DAW picks it: the plugin's presets are LV2 presets
(pset:Preset, listed in the bundle), which jalv's `preset URI` command
applies. A saved session is a state folder that jalv loads with -l, its
Tindra state written here by the test, independently of the plugin's code.

Usage: test_lv2.py FOLDER [unittest options]   (FOLDER holds Tindra.lv2)"""

import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

import jack
import numpy as np

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import (RICH_HARMONICS, assert_sine, cents,  # noqa: E402
                     dominant_frequency, harmonic_ratio, note_frequency, sounding_range,
                     stop_process, wait_until)

URI = "https://tindra.example.org/plugins/tindra"
PRESETS = {"Sine Wave": 1, "Grand Piano": 2, "Solo Viola": 3, "Drum Taiko": 4}
RATE = 48000
PERIOD = 1024
SPECS = "/usr/lib/lv2"  # the LV2 specifications (lv2-dev), which give lilv the plugin classes
TIMEOUT = 20.0

HOLD = 0.6   # seconds a key is held
AFTER = 0.4  # seconds recorded after its release
SKIP = 0.05  # the onset, left out of the analysis


def tindra_state(preset, root, chinese=True, path="", audio=b"", version=1):
    """Tindra's saved form, version 1: "TNDR", the version, the payload's size
    and CRC-32, then the preset, root note, language, path and audio."""
    path = path.encode()
    payload = (struct.pack("<iii", preset, root, 1 if chinese else 0)
               + struct.pack("<I", len(path)) + path + struct.pack("<I", len(audio)) + audio)
    return b"TNDR" + struct.pack("<III", version, len(payload), zlib.crc32(payload)) + payload


def damaged_states(good):
    """The states of tests/cases/damaged-states.txt made from a good one:
    (name, bytes, reading) for each."""
    states = []
    for name, change, argument, reading in harness.read_case_list("damaged-states.txt"):
        numbers = [int(n) for n in argument.split()] if change not in ("append", "xml") else []
        data = bytearray(good)
        if change == "cut-to":
            data = data[:numbers[0]]
        elif change == "cut-by":
            data = data[:len(data) - numbers[0]]
        elif change == "cut-half":
            data = data[:len(data) // 2]
        elif change == "append":
            data += argument.encode()
        elif change in ("set", "add", "xor"):
            at, value = numbers[0] % len(data), numbers[1]
            data[at] = {"set": value, "add": data[at] + value, "xor": data[at] ^ value}[change] & 0xFF
        elif change == "random":
            data = bytearray(random.Random(numbers[0]).randbytes(numbers[0]))
        elif change == "xml":
            # JUCE's binary form of an XML state: its magic number, the text's size, the text.
            text = ('<?xml version="1.0" encoding="UTF-8"?>\n\n<%s/>\n' % argument).encode() + b"\0"
            data = bytearray(struct.pack("<Ii", 0x21324356, len(text)) + text)
        else:
            raise ValueError("no such change: " + change)
        states.append((name, bytes(data), reading))
    return states


def juce_base64(data):
    """The text form in which the JUCE plugin stores its state in an LV2
    state: the size, a dot, then 6 bits at a time from the lowest, in JUCE's
    own alphabet."""
    table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    value = int.from_bytes(data, "little")
    return "%d." % len(data) + "".join(table[(value >> (6 * i)) & 63]
                                        for i in range((len(data) * 8 + 5) // 6))


def write_state_folder(folder, state):
    """A state folder as an LV2 host saves one for a plugin: a preset whose
    state holds the JUCE plugin's state string."""
    os.makedirs(folder)
    with open(os.path.join(folder, "manifest.ttl"), "w") as f:
        f.write("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
                "<state.ttl> a pset:Preset ;\n"
                "\tlv2:appliesTo <%s> ;\n"
                "\trdfs:seeAlso <state.ttl> .\n" % URI)
    with open(os.path.join(folder, "state.ttl"), "w") as f:
        f.write("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n"
                "<> a pset:Preset ;\n"
                "\tlv2:appliesTo <%s> ;\n"
                "\tstate:state [\n"
                "\t\t<%s:StateString> \"%s\"\n"
                "\t] .\n" % (URI, URI, juce_base64(state)))


# Run in a mount and network namespace of its own (argument: LV2_PATH): a private X server holds :0
# there, and jalv hosts the plugin with DISPLAY unset. Prints how many windows the server has before and
# with the plugin loaded (JUCE's connection makes one), and how many ports the plugin has.
NO_DISPLAY_PROBE = r"""
set -eu
mount -t tmpfs tmpfs /tmp/.X11-unix
Xvfb :0 -nolock -nolisten tcp >/dev/null 2>&1 & xvfb=$!
jackd=; jalv=; holder=
# Each process is stopped and waited for, for 10 s at most: a JACK server that ends on its own removes
# itself from the machine's list of servers, which holds only a few.
stop() {
    [ -n "$1" ] || return 0
    kill "$1" 2>/dev/null || return 0
    (sleep 10; kill -9 "$1" 2>/dev/null) & local watchdog=$!
    wait "$1" 2>/dev/null || true
    kill $watchdog 2>/dev/null || true
}
# jalv quits once its input closes, and the server once jalv has gone.
trap 'stop "$holder"; stop "$jalv"; stop "$jackd"; stop "$xvfb"' EXIT
for i in $(seq 100); do [ -S /tmp/.X11-unix/X0 ] && break; sleep 0.1; done
windows() {
    DISPLAY=:0 /usr/bin/python3 -c \
        'from Xlib import display; print(len(display.Display().screen().root.query_tree().children))'
}
echo "windows before: $(windows)"
server=tindra-no-display-$$
jackd -n $server -r -t 5000 -d dummy -r 48000 -p 1024 >/dev/null 2>&1 & jackd=$!
jack_wait -w -s $server -t 10 >/dev/null
ports() { JACK_DEFAULT_SERVER=$server jack_lsp 2>/dev/null | grep -c '^tindra:' || true; }
# jalv quits when its standard input closes: a process of the probe's own holds it open.
home=$(mktemp -d)
mkfifo $home/commands
sleep 60 >$home/commands 2>/dev/null & holder=$!
env -u DISPLAY JACK_DEFAULT_SERVER=$server JACK_NO_START_SERVER=1 LV2_PATH=$1 HOME=$home \
    jalv -x -n tindra https://tindra.example.org/plugins/tindra <$home/commands >/dev/null 2>&1 & jalv=$!
for i in $(seq 200); do [ "$(ports)" -ge 3 ] && break; sleep 0.1; done
echo "ports: $(ports)"
# The plugin's message thread is up once its ports are; its requests reach the server a moment later.
sleep 3
echo "windows with the plugin: $(windows)"
"""


class JalvSession:
    """A private JACK server, jalv hosting Tindra on it, and a JACK client
    that plays MIDI into jalv and records what it plays. Processes are
    stopped by their ids when the session closes."""

    _count = 0

    def __init__(self, lv2_folder, state_folder=None):
        JalvSession._count += 1
        self.server = "tindra-lv2-%d-%d" % (os.getpid(), JalvSession._count)
        self.tmp = tempfile.mkdtemp(prefix="tindra-lv2-")
        self._processes = []
        self._logs = []
        self.client = None
        self.lock = threading.Lock()
        self.frame = 0
        self.events = []      # (frame, MIDI bytes) to send
        self.recording = None  # [start, end, list of (n, 2) blocks]
        self.xruns = 0
        try:
            self._start(lv2_folder, state_folder)
        except BaseException:
            self.close()
            raise

    def env(self):
        env = dict(os.environ)
        # Headless, as on a server. JUCE takes :0 when DISPLAY is unset, which here may be another test's
        # private display, gone (and the plugin with it) when that test ends; Xvfb numbers its displays
        # from 0 upwards, and none reaches this one.
        env["DISPLAY"] = ":65000"
        env.update({"JACK_DEFAULT_SERVER": self.server, "JACK_NO_START_SERVER": "1",
                    "LV2_PATH": self.lv2_path, "HOME": self.tmp})
        return env

    def _log(self, name):
        f = open(os.path.join(self.tmp, name + ".log"), "wb")
        self._logs.append(f)
        return f

    def log_text(self, name):
        with open(os.path.join(self.tmp, name + ".log"), "rb") as f:
            return f.read().decode(errors="replace")

    def logs(self):
        """The end of what jalv and jackd said, for a failure's message."""
        return "jalv said:\n%s\njackd said:\n%s" % (self.log_text("jalv")[-3000:], self.log_text("jackd")[-3000:])

    def _start(self, lv2_folder, state_folder):
        self.lv2_path = os.path.abspath(lv2_folder) + ":" + SPECS
        # -r before -d: no real-time scheduling on a shared machine.
        self._processes.append(subprocess.Popen(
            ["jackd", "-n", self.server, "-r", "-t", "5000", "-d", "dummy", "-r", str(RATE), "-p", str(PERIOD)],
            stdin=subprocess.DEVNULL, stdout=self._log("jackd"), stderr=subprocess.STDOUT, env=self.env()))
        subprocess.run(["jack_wait", "-w", "-s", self.server, "-t", "10"], check=True, env=self.env(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=TIMEOUT)

        # jalv reads commands from its standard input and quits when it closes: the test holds it.
        command = ["jalv", "-x", "-n", "tindra"] + (["-l", state_folder] if state_folder else [URI])
        self.jalv = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=self._log("jalv"),
                                     stderr=subprocess.STDOUT, env=self.env())
        self._processes.append(self.jalv)

        self.client = jack.Client("tindra-test", servername=self.server, no_start_server=True)
        self.midi_out = self.client.midi_outports.register("midi_out")
        self.ins = [self.client.inports.register("in_%d" % i) for i in (1, 2)]
        self.client.set_process_callback(self._process)
        self.client.set_xrun_callback(self._xrun)
        self.client.activate()

        def jalv_ports():
            if self.jalv.poll() is not None:
                raise AssertionError("jalv ended:\n" + self.log_text("jalv"))
            return len(self.client.get_ports("tindra:")) >= 3
        wait_until(jalv_ports, TIMEOUT, "jalv's ports")

        # jalv registers its ports a moment before it activates its client, and the server refuses
        # to connect the ports of an inactive one.
        def connect():
            try:
                for source, destination in ((self.midi_out, "tindra:in"),
                                            ("tindra:audio_out_1", self.ins[0]),
                                            ("tindra:audio_out_2", self.ins[1])):
                    if not self.client.get_all_connections(destination):
                        self.client.connect(source, destination)
                return True
            except jack.JackError as error:
                self.connect_error = error
                return False

        self.connect_error = None
        try:
            wait_until(connect, TIMEOUT, "jalv's ports to connect")
        except AssertionError:
            error = self.connect_error
            raise AssertionError("%s (jalv %s)\n%s" % (
                error, "running" if self.jalv.poll() is None else "ended with %s" % self.jalv.returncode,
                self.logs()))

    def _xrun(self, delay):
        self.xruns += 1

    def _process(self, frames):
        self.midi_out.clear_buffer()
        with self.lock:
            start = self.frame
            for when, data in [e for e in self.events if e[0] < start + frames]:
                self.midi_out.write_midi_event(max(0, when - start), data)
            self.events = [e for e in self.events if e[0] >= start + frames]
            if self.recording and self.recording[0] <= start < self.recording[1]:
                self.recording[2].append(np.stack([p.get_array().copy() for p in self.ins], axis=1))
            self.frame += frames

    def command(self, text):
        self.jalv.stdin.write((text + "\n").encode())
        self.jalv.stdin.flush()

    def play(self, note, velocity=127):
        """Holds the key for HOLD seconds; returns the recording from the
        note-on to AFTER seconds after its release, as an (n, 2) array."""
        held, length = int(HOLD * RATE), int((HOLD + AFTER) * RATE)
        # A cycle that ran late leaves a gap in the sound that is the machine's, not the plugin's:
        # such a recording is made again.
        for _ in range(4):
            xruns = self.xruns
            recorded = self._record(note, velocity, held, length)
            if self.xruns == xruns:
                break
        return recorded

    def _record(self, note, velocity, held, length):
        with self.lock:
            start = (self.frame // PERIOD + 2) * PERIOD  # a cycle boundary that is still to come
            self.events += [(start, bytes([0x90, note, velocity])), (start + held, bytes([0x80, note, 0]))]
            self.recording = [start, start + length, []]
        wait_until(lambda: self.frame >= start + length + PERIOD, TIMEOUT, "the recording")
        with self.lock:
            blocks, self.recording = self.recording[2], None
        return np.concatenate(blocks)[:length]

    def close(self):
        if self.client is not None:
            self.client.deactivate()
            self.client.close()
            self.client = None
        for proc in reversed(self._processes):
            if proc is getattr(self, "jalv", None) and proc.poll() is None:
                proc.stdin.close()  # jalv's own way to quit
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    pass
            stop_process(proc)
        for f in self._logs:
            f.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


class Played:
    """A recorded key press: its steady part, pitch, level and overtones."""

    def __init__(self, test, samples, key):
        span = sounding_range(samples)
        test.assertIsNotNone(span, "key %d played nothing" % key)
        start, end = span
        test.assertLess(end, len(samples) - int(0.1 * RATE), "key %d still sounds after its release" % key)
        steady = samples[start + int(SKIP * RATE):start + int(HOLD * RATE) - int(SKIP * RATE)]
        self.left, self.right = steady[:, 0], steady[:, 1]
        self.peak = float(np.max(np.abs(steady)))
        self.frequency = dominant_frequency(self.left, RATE)
        self.harmonics = harmonic_ratio(self.left, self.frequency, rate=RATE)

    def __str__(self):
        return "%.2f Hz, peak %.4f, overtones %.2e" % (self.frequency, self.peak, self.harmonics)


class Lv2Test(unittest.TestCase):
    lv2_folder = None

    def start(self, state_folder=None):
        session = JalvSession(self.lv2_folder, state_folder)
        self.addCleanup(session.close)
        return session

    def play(self, session, key):
        return Played(self, session.play(key), key)

    def assertSine(self, played, key):
        # Straight from the plugin: its pitch exact, both channels alike to the bit.
        assert_sine(self, played, key, cents_tolerance=2, channel_tolerance=1e-6)

    def assertRecordingAtPitch(self, played, frequency, what):
        self.assertLess(abs(cents(played.frequency, frequency)), 30,
                        "%s plays %s, not at %.2f Hz" % (what, played, frequency))
        self.assertGreater(played.harmonics, RICH_HARMONICS, "%s sounds like a pure tone: %s" % (what, played))
        self.assertGreater(played.peak, 0.05, "%s is too quiet: %s" % (what, played))
        self.assertLess(played.peak, 1.0, "%s clips: %s" % (what, played))

    def assertFirstNoteIsSine(self, session):
        # jalv may connect a moment before it runs the plugin's first cycles.
        self.until(session, 72, lambda p: self.assertSine(p, 72), "the first note of a new session")

    def until(self, session, key, check, what):
        """Plays the key until it passes the check: the plugin applies a
        preset on its own message thread, a moment after jalv asks."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            played = None
            try:
                played = self.play(session, key)
                check(played)
                return played
            except AssertionError as error:
                if time.monotonic() > deadline:
                    raise AssertionError("%s: %s\n%s" % (
                        what, played if played is not None else error, session.logs()))

    # -----------------------------------------------------------------------

    def test_without_a_display_the_plugin_opens_none(self):
        # JUCE itself takes :0 when DISPLAY is unset; :0 is the namespace's own server here.
        lack = harness.mount_namespace_lack()
        if lack:
            self.skipTest(lack)
        lv2_path = os.path.abspath(self.lv2_folder) + ":" + SPECS
        result = subprocess.run(
            ["unshare", "--mount", "--net", "--propagation", "private", "bash", "-c", NO_DISPLAY_PROBE,
             "probe", lv2_path], capture_output=True, text=True, timeout=120)
        said = dict(line.split(": ", 1) for line in result.stdout.splitlines() if ": " in line)
        self.assertEqual(said.get("ports"), "3", "jalv did not run the plugin:\n%s%s" % (result.stdout, result.stderr))
        self.assertEqual(said.get("windows with the plugin"), said.get("windows before"),
                         "the plugin connected to :0:\n%s%s" % (result.stdout, result.stderr))

    def test_lilv_lists_the_bundle_with_its_metadata(self):
        env = dict(os.environ, LV2_PATH=os.path.abspath(self.lv2_folder))
        listed = subprocess.run(["lv2ls"], env=env, stdout=subprocess.PIPE, text=True, timeout=TIMEOUT)
        self.assertEqual(listed.stdout.split(), [URI])

        env["LV2_PATH"] += ":" + SPECS
        info = subprocess.run(["lv2info", URI], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, timeout=TIMEOUT)
        self.assertEqual(info.returncode, 0, info.stdout)
        fields = {}
        for line in info.stdout.splitlines():
            if ":" in line and line.startswith("\t") and not line.startswith("\t\t"):
                name, value = line.strip().split(":", 1)
                fields.setdefault(name.strip(), value.strip())
        self.assertEqual(fields.get("Name"), "Tindra")
        self.assertEqual(fields.get("Class"), "Instrument Plugin")
        self.assertEqual(fields.get("Author"), "Tindra developers")
        self.assertEqual(fields.get("Author Email"), "mailto:tindra@example.org")
        self.assertEqual(fields.get("Author Homepage"), "https://tindra.example.org")
        self.assertTrue(fields.get("Binary", "").endswith(".so"), info.stdout)
        for preset in PRESETS:
            self.assertRegex(info.stdout, r"(?m)^\s+%s$" % preset)
        # Two audio outputs, no audio input, and one event input...
        ports = info.stdout.split("\tPort ")[1:]
        audio_out = [p for p in ports if "#AudioPort" in p and "#OutputPort" in p]
        audio_in = [p for p in ports if "#AudioPort" in p and "#InputPort" in p]
        events_in = [p for p in ports if "#AtomPort" in p and "#InputPort" in p]
        self.assertEqual(len(audio_out), 2, info.stdout)
        self.assertEqual(audio_in, [])
        self.assertEqual(len(events_in), 1, info.stdout)
        self.assertIn("Symbol:      in\n", events_in[0])
        # ...that takes MIDI, as the description says (lv2info does not show it).
        with open(os.path.join(self.lv2_folder, "Tindra.lv2", "dsp.ttl")) as f:
            description = f.read()
        port_in = [p for p in description.split("] , [") if 'lv2:symbol "in"' in p]
        self.assertEqual(len(port_in), 1)
        self.assertIn("midi:MidiEvent", port_in[0])

    def test_note_72_plays_the_sine_at_523_hz(self):
        session = self.start()
        self.assertFirstNoteIsSine(session)
        self.assertSine(self.play(session, 60), 60)

    def test_a_preset_plays_its_recording_at_its_pitch(self):
        session = self.start()
        self.assertFirstNoteIsSine(session)

        session.command("preset %s:preset%d" % (URI, PRESETS["Grand Piano"]))
        self.until(session, 72, lambda p: self.assertRecordingAtPitch(p, note_frequency(72), "the piano"),
                   "the piano preset")

        session.command("preset %s:preset%d" % (URI, PRESETS["Sine Wave"]))
        self.until(session, 72, lambda p: self.assertSine(p, 72), "the sine preset")

    def test_a_saved_session_plays_its_sound_and_a_damaged_one_the_sine(self):
        folder = tempfile.mkdtemp(prefix="tindra-lv2-state-")
        self.addCleanup(shutil.rmtree, folder, True)

        # The piano with its root on C3: key 60 plays the recording at its own pitch.
        piano = os.path.join(folder, "piano")
        write_state_folder(piano, tindra_state(PRESETS["Grand Piano"], 60))
        session = self.start(piano)
        self.until(session, 60, lambda p: self.assertRecordingAtPitch(p, note_frequency(72), "the piano on C3"),
                   "key 60 of the piano on C3")
        session.close()

        # A damaged session: jalv goes on, and the plugin plays the sine. jalv restores a state only as
        # it starts (its preset command does not hand a state bundle's state to the plugin), where a new
        # plugin plays the sine anyway: that a damaged state replaces a sound that was playing is
        # tested in process and through the VST3 module, for each damaged state of the list.
        damaged = dict((name, data) for name, data, _ in damaged_states(tindra_state(PRESETS["Solo Viola"], 72)))
        folder_damaged = os.path.join(folder, "damaged")
        write_state_folder(folder_damaged, damaged["a changed last byte"])
        session = self.start(folder_damaged)
        self.assertFirstNoteIsSine(session)
        self.assertEqual(session.jalv.poll(), None, "jalv ended:\n" + session.log_text("jalv"))

if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.path.isdir(os.path.join(sys.argv[1], "Tindra.lv2")):
        sys.stderr.write("usage: %s FOLDER-WITH-Tindra.lv2 [unittest options]\n" % sys.argv[0])
        sys.exit(2)
    Lv2Test.lv2_folder = sys.argv[1]
    harness.run([sys.argv[0]] + sys.argv[2:])
