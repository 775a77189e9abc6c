"""A private JACK server and a JACK client that plays Tindra as a MIDI
keyboard would and records what it plays, frame by frame: the end-to-end
JACK test and the latency benchmark share them.

Needs jackd2's tools and python3-jack-client, which imports only under
Debian's /usr/bin/python3.
"""

import glob
import itertools
import os
import signal
import subprocess
import threading
import time

import jack
import numpy as np

from harness import wait_until

TIMEOUT = 15.0
# How long a note may take to sound once Tindra's JACK outputs show: on a busy machine the way through
# Tindra's MIDI thread and its first audio cycles takes up to seconds.
FIRST_NOTE_WAIT = 10.0
_names = itertools.count(1)

# Tindra's JACK clients are named after it; the MIDI port's comes first and
# keeps the plain name, so the audio ports may be under "Tindra-01".
CLIENT = "Tindra"
MIDI_PORT = CLIENT + ":midi_in"


class JackServer:
    """jackd with the dummy backend and no real-time scheduling, under a name
    of its own that JACK_DEFAULT_SERVER hands to every client started after
    it, Tindra among them. A test that runs one takes the JACK lock in
    tests/CMakeLists.txt, as every test with a JACK server does: their
    clients' sockets share one namespace in /dev/shm."""

    def __init__(self, log_folder, period=1024, rate=48000):
        self.name = "tindra-e2e-%d-%d" % (os.getpid(), next(_names))
        self.period = period
        self.rate = rate
        self.log_path = os.path.join(log_folder, "jackd-%s.log" % self.name)
        self.proc = None
        self.killed = False
        os.environ["JACK_DEFAULT_SERVER"] = self.name
        os.environ["JACK_NO_START_SERVER"] = "1"

    def start(self):
        assert self.proc is None
        with open(self.log_path, "ab") as log:
            # -r before -d: no real-time scheduling; -t: clients on a busy machine have 5 s rather than
            # half a second to answer; the rest are the dummy backend's options.
            # SIGPIPE stays ignored, as Python has it: jackd writing to a client that died
            # without closing would otherwise die of it before taking itself out of JACK's
            # registry of servers, which every server on the machine shares and which holds
            # only a few.
            self.proc = subprocess.Popen(
                ["jackd", "-n", self.name, "-r", "-t", "5000", "-d", "dummy", "-r", str(self.rate),
                 "-p", str(self.period)],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                start_new_session=True, restore_signals=False)
        waited = subprocess.run(["jack_wait", "-w", "-s", self.name, "-t", "10"],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                timeout=TIMEOUT, text=True)
        if waited.returncode != 0 or self.proc.poll() is not None:
            raise AssertionError("jackd did not come up: %s\n%s" % (waited.stdout, self.log()))
        # jackd takes clients a moment before its backend's ports are there (35 to 120 ms on a busy
        # machine), and a saved "system" device looked for meanwhile is not found.
        probe = jack.Client("probe", servername=self.name, no_start_server=True)
        try:
            wait_until(lambda: probe.get_ports("system:playback"), TIMEOUT, "jackd's system ports")
        finally:
            probe.close()
        self.killed = False

    def kill(self):
        """Ends the server as a crash would, and removes the socket and
        semaphores it leaves, which would stop a new server of its name.
        Its entry in JACK's registry, which every server on the machine
        shares, stays until a server of the same name replaces it: stop()
        starts one if need be, and stops it cleanly."""
        if self.proc is None:
            return
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait(TIMEOUT)
        self.proc = None
        self.killed = True
        for path in glob.glob("/dev/shm/jack_%s_*" % self.name) + glob.glob("/dev/shm/jack_sem.*_%s_*" % self.name):
            try:
                os.remove(path)
            except OSError:
                pass

    def stop(self):
        """Stops the server cleanly, which takes it out of JACK's registry."""
        for attempt in range(2):
            if self.killed:
                self.start()
            if self.proc is None:
                return
            self.proc.terminate()
            try:
                code = self.proc.wait(TIMEOUT)
                self.proc = None
            except subprocess.TimeoutExpired:
                self.kill()
                continue
            # Ended by a signal: it did not take itself out of the registry.
            self.killed = code < 0 and code != -signal.SIGTERM
            if not self.killed:
                return

    def log(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""


class Recording:
    """What the keyboard's inputs received, placed by JACK frame: samples is
    an (n, 2) array starting at first_frame, NaN where a cycle was missed."""

    def __init__(self, blocks, rate):
        self.rate = rate
        if not blocks:
            self.first_frame, self.samples = 0, np.zeros((0, 2))
            return
        self.first_frame = blocks[0][0]
        end = blocks[-1][0] + len(blocks[-1][1])
        self.samples = np.full((end - self.first_frame, 2), np.nan)
        for frame, block in blocks:
            at = frame - self.first_frame
            self.samples[at:at + len(block)] = block
        self.missed = int(np.isnan(self.samples[:, 0]).sum())

    def index(self, frame):
        return int(frame) - self.first_frame

    def window(self, start_frame, end_frame):
        return self.samples[max(0, self.index(start_frame)):max(0, self.index(end_frame))]

    def peak(self, start_frame, end_frame):
        part = self.window(start_frame, end_frame)
        return float(np.nanmax(np.abs(part))) if np.any(~np.isnan(part)) else float("nan")

    def onset(self, after_frame, threshold=1e-4):
        """The first frame from after_frame on whose level exceeds threshold."""
        part = np.abs(self.window(after_frame, self.first_frame + len(self.samples))[:, 0])
        loud = np.nonzero(np.nan_to_num(part) > threshold)[0]
        return None if len(loud) == 0 else int(after_frame) + int(loud[0])

    def quiet_from(self, after_frame, threshold=1e-4):
        """The first frame from after_frame on after which nothing exceeds threshold."""
        part = np.nan_to_num(np.abs(self.window(after_frame, self.first_frame + len(self.samples))))
        loud = np.nonzero(np.max(part, axis=1) > threshold)[0]
        return int(after_frame) if len(loud) == 0 else int(after_frame) + int(loud[-1]) + 1

    def steady(self, start_frame, seconds):
        """The longest stretch without missed frames in the window, left channel and right."""
        part = self.window(start_frame, start_frame + int(seconds * self.rate))
        good = ~np.isnan(part[:, 0])
        best, best_start, run_start = 0, 0, None
        for i, ok in enumerate(np.append(good, False)):
            if ok and run_start is None:
                run_start = i
            elif not ok and run_start is not None:
                if i - run_start > best:
                    best, best_start = i - run_start, run_start
                run_start = None
        return part[best_start:best_start + best]


class Keyboard:
    """Two JACK clients: a keyboard whose MIDI output plays Tindra's midi_in at
    known frames, and a recorder of Tindra's two outputs. Apart, each runs in
    its place in the server's cycle: the keyboard before Tindra, the recorder
    after Tindra's audio, so that it hears each block in the cycle that made
    it, and Tindra's MIDI and audio clients keep the order that a hardware
    keyboard would leave them in."""

    def __init__(self, name="keyboard"):
        self.client = jack.Client(name, no_start_server=True)
        self.recorder = jack.Client(name + "-recorder", no_start_server=True)
        self.midi_out = self.client.midi_outports.register("midi_out")
        self.inputs = [self.recorder.inports.register("in_%d" % n) for n in (1, 2)]
        self.lock = threading.Lock()
        self.pending = []       # (offset in the next cycle, bytes)
        self.sent = []          # (frame, bytes) of every event sent
        self.blocks = None      # (frame, samples) while recording
        self.client.set_process_callback(self._play)
        self.recorder.set_process_callback(self._record)
        self.client.activate()
        self.recorder.activate()

    @property
    def rate(self):
        return self.client.samplerate

    def close(self):
        for client in (self.client, self.recorder):
            if client is None:
                continue
            try:
                client.deactivate()
                client.close()
            except jack.JackError:
                pass
        self.client = self.recorder = None

    def abandon(self):
        """Forgets clients whose server is gone without closing them: libjack
        deletes such clients itself when the next one opens, so closing them,
        even when Python collects them, would crash."""
        for client in (self.client, self.recorder):
            client._ptr = jack._ffi.NULL
        self.client = self.recorder = None

    def _play(self, frames):
        cycle = self.client.last_frame_time
        self.midi_out.clear_buffer()
        with self.lock:
            for offset, data in self.pending:
                self.midi_out.write_midi_event(offset, data)
                self.sent.append((cycle + offset, bytes(data)))
            self.pending = []

    def _record(self, frames):
        cycle = self.recorder.last_frame_time
        with self.lock:
            if self.blocks is not None:
                self.blocks.append((cycle, np.stack([p.get_array().copy() for p in self.inputs], axis=1)))

    # -- ports

    def tindra_outputs(self):
        """Tindra's audio outputs, out_1 and out_2, once its JACK device is open."""
        ports = [p.name for p in self.client.get_ports(is_audio=True, is_output=True)
                 if p.name.split(":")[0].startswith(CLIENT)]
        return sorted(ports) if len(ports) == 2 else None

    def has_midi_port(self):
        return bool(self.client.get_ports(MIDI_PORT, is_midi=True, is_input=True))

    def connect(self):
        """Connects to Tindra's MIDI port and audio outputs; returns the outputs."""
        outputs = wait_until(self.tindra_outputs, TIMEOUT, "Tindra's audio outputs in JACK")
        self.client.connect(self.midi_out, MIDI_PORT)
        for source, destination in zip(outputs, self.inputs):
            self.recorder.connect(source, destination)
        return outputs

    # -- playing and recording

    def send(self, data, offset=0):
        """Sends MIDI bytes in the next cycle; returns the frame they were sent at."""
        with self.lock:
            count = len(self.sent)
            self.pending.append((offset, bytes(data)))
        wait_until(lambda: len(self.sent) > count, TIMEOUT, "the keyboard's next cycle", 0.002)
        with self.lock:
            return self.sent[count][0]

    def first_sound(self, note, timeout=FIRST_NOTE_WAIT):
        """Plays the note at full velocity until it sounds, then releases it; returns the recording
        and the frame of the note-on that sounded, or None if none did within the timeout. Tindra's
        outputs show before its audio starts, and a note that reaches it meanwhile, or in a cycle that
        a busy machine cuts short, is lost: the note-on is sent again every second."""
        self.start_recording()
        deadline = time.monotonic() + timeout
        on, sent = self.send(note_on(note, 127)), time.monotonic()
        while self.recording_so_far().onset(on) is None and time.monotonic() < deadline:
            time.sleep(0.05)
            if time.monotonic() - sent > 1.0:
                on, sent = self.send(note_on(note, 127)), time.monotonic()
        self.send(note_off(note))
        recording = self.stop_recording()
        return recording, (on if recording.onset(on) is not None else None)

    def start_recording(self):
        with self.lock:
            self.blocks = []

    def recording_so_far(self):
        """What has been recorded since start_recording, which goes on."""
        with self.lock:
            blocks = list(self.blocks)
        return Recording(blocks, self.rate)

    def stop_recording(self):
        # Two more periods, so that what was sent last has been played and recorded.
        time.sleep(2 * self.client.blocksize / self.rate)
        with self.lock:
            blocks, self.blocks = self.blocks, None
        return Recording(blocks, self.rate)


def note_on(note, velocity, channel=1):
    return bytes([0x90 | (channel - 1), note, velocity])


def note_off(note, channel=1):
    return bytes([0x80 | (channel - 1), note, 0])


def controller(number, value, channel=1):
    return bytes([0xB0 | (channel - 1), number, value])
