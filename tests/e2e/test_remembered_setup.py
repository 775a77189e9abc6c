#!/usr/bin/python3
"""The audio set-up that Tindra keeps in ~/.config/tindra between runs,
with real starts of the program next to a private JACK server: the device
chosen in Setup is the one the next start opens; a start from a corrupt
file, from a file naming a device that is gone, and from a configuration
folder that cannot be written each opens the expected device, says
nothing, and leaves the file as it was."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import jackclient  # noqa: E402
from test_jack import SELECTOR, choose_driver, switch_to_jack  # noqa: E402

ALSA_ITEM = 1
JACK_SYSTEM = ('<?xml version="1.0" encoding="UTF-8"?>\n\n'
               '<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" '
               'audioInputDeviceName="" audioDeviceRate="48000.0"/>\n')
# Long enough for a start on JACK to have shown its outputs.
NO_OUTPUTS_WAIT = 3.0


def setup_folder(home):
    return os.path.join(home, ".config", "tindra")


def read_only_runner(folder, executable, tmp):
    """A script that runs tindra with its configuration folder read-only:
    bind-mounted read-only in a mount namespace of its own where we are
    root (to whom permissions are no obstacle), made read-only otherwise."""
    if os.geteuid() != 0:
        subprocess.run(["chmod", "-R", "a-w", folder], check=True)
        return executable
    lack = harness.mount_namespace_lack()
    if lack:
        raise unittest.SkipTest(lack)
    runner = os.path.join(tmp, "read-only-config")
    with open(runner, "w") as f:
        f.write('#!/bin/sh\n'
                'exec unshare --mount sh -c \'mount --bind "$1" "$1" && '
                'mount -o remount,bind,ro "$1" "$1" && exec "$2"\' sh "%s" "%s"\n'
                % (folder, executable))
    os.chmod(runner, 0o755)
    return runner


class RememberedSetupTest(harness.TindraTestCase):

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="tindra-home-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.server = None

    def start(self, executable=None, sound=False):
        """Tindra next to a JACK server of its own, with self.home as its
        home; waits for its MIDI port, which shows that it has started."""
        session = harness.Session(executable or self.executable, sound=sound)
        if self.server is None:
            self.server = jackclient.JackServer(self.home)
            self.addCleanup(self.server.stop)
            self.server.start()
        self.addCleanup(session.close)
        session.start_app(home=self.home)
        session.wait_for_main_window()
        session.wait_for_start_up()
        keyboard = jackclient.Keyboard()
        self.addCleanup(keyboard.close)
        jackclient.wait_until(keyboard.has_midi_port, jackclient.TIMEOUT, "Tindra's midi_in port")
        return session, keyboard

    def write_setup(self, text):
        folder = setup_folder(self.home)
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "device-setup.xml")
        with open(path, "w") as f:
            f.write(text)
        return path

    def folder_state(self):
        """Every file under the configuration folder with its contents and inode."""
        found = {}
        for folder, _, files in os.walk(os.path.join(self.home, ".config")):
            for name in files:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    found[os.path.relpath(path, self.home)] = (f.read(), os.stat(path).st_ino)
        return found

    def assertNoMessage(self, session):
        """No window but the main one: no message box of Tindra's nor of the device selector's."""
        others = [w for w in session.top_level_windows() if w[0] != session.window and not w[2]]
        self.assertEqual(others, [], "windows besides the main window")

    def assertStartsOnJack(self, session, keyboard):
        jackclient.wait_until(keyboard.tindra_outputs, jackclient.TIMEOUT, "Tindra's outputs in JACK")
        keyboard.connect()
        recording, on = keyboard.first_sound(72)
        self.assertIsNotNone(on, "Tindra on JACK plays nothing within %.0f s" % jackclient.FIRST_NOTE_WAIT)
        onset = recording.onset(on)
        print("  the first note sounded %.3f s after its event" % ((onset - on) / recording.rate), file=sys.stderr)
        self.assertNoMessage(session)

    def assertStartsWithoutJackAudio(self, session, keyboard):
        time.sleep(NO_OUTPUTS_WAIT)
        self.assertIsNone(keyboard.tindra_outputs(), "Tindra opened JACK audio")
        self.assertNoMessage(session)

    def test_the_device_chosen_in_setup_is_the_one_the_next_start_opens(self):
        session, keyboard = self.start()
        self.assertStartsWithoutJackAudio(session, keyboard)
        self.assertEqual(self.folder_state(), {}, "a start that changed nothing wrote something")

        switch_to_jack(self, session, keyboard)
        saved = self.folder_state()
        self.assertEqual(list(saved), [".config/tindra/device-setup.xml"])
        text = saved[".config/tindra/device-setup.xml"][0].decode()
        self.assertIn('deviceType="JACK"', text)
        self.assertIn('audioOutputDeviceName="system"', text)
        self.assertQuitsCleanly(session)
        keyboard.close()

        session, keyboard = self.start()
        self.assertStartsOnJack(session, keyboard)
        self.assertQuitsCleanly(session)
        self.assertEqual(self.folder_state(), saved, "a start that changed nothing rewrote the file")

    def test_saved_files_of_every_kind_start_the_expected_device_and_stay_as_they_were(self):
        cases = [
            ("a good file", JACK_SYSTEM, True),
            ("a file naming a device that is gone", JACK_SYSTEM.replace('"system"', '"Gone Interface"'), True),
            ("a corrupt file", JACK_SYSTEM[:70], False),
        ]
        for name, text, on_jack in cases:
            with self.subTest(case=name):
                self.write_setup(text)
                before = self.folder_state()
                session, keyboard = self.start()
                if on_jack:
                    self.assertStartsOnJack(session, keyboard)
                else:
                    self.assertStartsWithoutJackAudio(session, keyboard)
                self.assertQuitsCleanly(session)
                keyboard.close()
                self.assertEqual(self.folder_state(), before, "the file changed")

    def test_a_read_only_configuration_folder_is_read_and_left_alone(self):
        # The same steps in a folder that can be written, and in one that cannot. A sound server
        # lets the switch to ALSA succeed, so that there is a new set-up to save.
        for writable in (True, False):
            with self.subTest(folder="writable" if writable else "read-only"):
                self.write_setup(JACK_SYSTEM)
                before = self.folder_state()
                runner = None if writable else read_only_runner(
                    setup_folder(self.home), os.path.abspath(self.executable), self.home)
                session, keyboard = self.start(runner, sound=True)
                self.assertStartsOnJack(session, keyboard)

                before_selector = session.wait_until_still(SELECTOR)
                session.click_control(harness.SETUP_BUTTON)
                session.wait_for_change(SELECTOR, before_selector, "the device selector to appear")
                choose_driver(session, ALSA_ITEM)
                jackclient.wait_until(lambda: keyboard.tindra_outputs() is None, jackclient.TIMEOUT,
                                      "Tindra's JACK outputs to go")
                session.wait_until_still(quiet=2.0)
                self.assertTrue(session.is_running(), "tindra ended:\n" + session.log_text("tindra"))
                self.assertNoMessage(session)
                self.assertQuitsCleanly(session)
                keyboard.close()
                after = self.folder_state()
                if writable:
                    self.assertIn('deviceType="ALSA"', after[".config/tindra/device-setup.xml"][0].decode(),
                                  "the switch to ALSA was not saved")
                    self.assertEqual(list(after), list(before))
                else:
                    self.assertEqual(after, before, "the read-only folder changed")

if __name__ == "__main__":
    harness.main()
