#!/usr/bin/python3
"""Tindra as a distribution installs it: `cmake --install` into a staging
folder, checked with the desktop's own validators, and the Debian package
made by cpack, checked by lintian and started from its extracted files;
the LV2 and VST3 plugins where hosts look for them, listed by lilv and the
VST3 module played by the tests' own host.

Usage: test_package.py /path/to/tindra BUILD-FOLDER [unittest options]"""

import configparser
import glob
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import PANEL_H, PANEL_W  # noqa: E402

APP_ID = "org.example.tindra"
DESKTOP_FILE = "usr/share/applications/%s.desktop" % APP_ID
METAINFO_FILE = "usr/share/metainfo/%s.metainfo.xml" % APP_ID
ICON_SIZES = (16, 32, 48, 256)
MANUAL_PAGE = "usr/share/man/man1/tindra.1.gz"
PROGRAM = "usr/bin/tindra"
LV2_URI = "https://tindra.example.org/plugins/tindra"
LV2_BUNDLE = "usr/lib/lv2/tindra.lv2"
LV2_FILES = ("manifest.ttl", "dsp.ttl", "ui.ttl", "libTindra.so")
VST3_BUNDLE = "usr/lib/vst3/Tindra.vst3"
VST3_MODULE = VST3_BUNDLE + "/Contents/x86_64-linux/Tindra.so"
# What each plugin exports: its entry points, nothing that could meet another plugin's symbols.
ENTRY_POINTS = {
    LV2_BUNDLE + "/libTindra.so": {"lv2_descriptor", "lv2ui_descriptor"},
    VST3_MODULE: {"GetPluginFactory", "ModuleEntry", "ModuleExit"},
}

# cpack and lintian each take seconds; these only guard against a hang.
TOOL_TIMEOUT = 120

LINTIAN_ROOT_NOTICE = "running with root privileges is not recommended!"


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def run(args, **kwargs):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=TOOL_TIMEOUT, **kwargs)


def control_fields(deb):
    """The package's control fields, continuation lines joined."""
    text = run(["dpkg-deb", "-f", deb], check=True).stdout
    fields, name = {}, None
    for line in text.splitlines():
        if line[:1] in (" ", "\t") and name:
            fields[name] += "\n" + line.strip()
        elif ":" in line:
            name, value = line.split(":", 1)
            fields[name] = value.strip()
    return fields


def alternatives(field):
    """A dependency field as a list of alternatives, each a list of package
    names without their version constraints."""
    return [[choice.split("(")[0].strip() for choice in group.split("|")]
            for group in field.split(",") if group.strip()]


def built_with_the_program(build_folder):
    """The nodes of Ninja's build graph that building the program's target
    alone (scripts/run: --target Tindra) makes or reads: every input of it,
    down to the sources. Files of the build folder are named relative to it."""
    seen, todo = set(), ["Tindra"]
    while todo:
        batch, todo = todo[:200], todo[200:]
        listing = run(["ninja", "-C", build_folder, "-t", "query"] + batch, check=True).stdout
        in_inputs = False
        for line in listing.splitlines():
            if line.startswith("    ") and in_inputs:
                node = line.strip().lstrip("|").strip()
                if node not in seen:
                    seen.add(node)
                    todo.append(node)
            else:
                in_inputs = line.strip().startswith("input:")
    return seen


def installed_from_build_folder(build_folder):
    """The files of the build folder that `cmake --install` copies, relative to it."""
    with open(os.path.join(build_folder, "cmake_install.cmake")) as f:
        script = f.read()
    prefix = os.path.abspath(build_folder) + "/"
    return {path[len(prefix):] for statement in re.findall(r"file\(INSTALL [^)]*\)", script)
            for path in re.findall(r'"([^"]+)"', statement) if path.startswith(prefix)}


def package_of(soname):
    """The installed package that holds a library of this soname."""
    listing = run(["dpkg-query", "--search", "*/" + soname], check=True).stdout
    for line in listing.splitlines():
        package, path = line.split(": ", 1)
        if path.endswith("/" + soname):
            return package.split(":")[0]
    raise AssertionError("no installed package holds " + soname)


def exported_symbols(library):
    listing = run(["nm", "-D", "--defined-only", library], check=True).stdout
    return {line.split()[-1] for line in listing.splitlines() if line.strip()}


class PackageTest(harness.TindraTestCase):
    # self.build_folder: the second command-line argument (harness.main).

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tindra-package-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def assertRuns(self, args, what):
        result = run(args)
        output = "\n".join(line for line in result.stdout.splitlines()
                           if line.strip() != LINTIAN_ROOT_NOTICE)
        print("  %s:%s" % (what, ("\n" + output) if output.strip() else " no remarks"),
              file=sys.stderr)
        self.assertEqual(result.returncode, 0, "%s failed:\n%s" % (what, output))
        return output

    def test_install_puts_a_desktop_application_in_place(self):
        root = os.path.join(self.tmp, "root")
        env = dict(os.environ, DESTDIR=root)
        result = run(["cmake", "--install", self.build_folder, "--prefix", "/usr"], env=env)
        self.assertEqual(result.returncode, 0, "cmake --install failed:\n" + result.stdout)

        def path(relative):
            return os.path.join(root, relative)

        self.assertTrue(os.access(path(PROGRAM), os.X_OK), "no executable " + PROGRAM)
        for size in ICON_SIZES:
            with self.subTest(icon=size):
                icon = path("usr/share/icons/hicolor/%dx%d/apps/%s.png" % (size, size, APP_ID))
                self.assertTrue(os.path.isfile(icon), "no icon " + icon)
                self.assertEqual(png_size(icon), (size, size), "the %d px icon's PNG size" % size)
        with gzip.open(path(MANUAL_PAGE), "rt") as f:
            manual = f.read()
        self.assertRegex(manual, r"(?m)^\.TH TINDRA 1 ", "the manual page's title line")

        self.assertRuns(["desktop-file-validate", path(DESKTOP_FILE)], "desktop-file-validate")
        self.assertRuns(["appstreamcli", "validate", "--no-net", path(METAINFO_FILE)],
                        "appstreamcli validate")

        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str  # keys are case-sensitive
        entry.read(path(DESKTOP_FILE), encoding="utf-8")
        desktop = entry["Desktop Entry"]
        # The program ignores its command line: a file manager must not offer
        # to open files with it.
        self.assertEqual(desktop.get("Exec"), "tindra", "the command of the desktop entry")
        categories = desktop.get("Categories", "").split(";")
        for category in ("Audio", "Music"):
            self.assertIn(category, categories, "a category of the desktop entry")
        self.assertTrue(desktop.get("Comment[zh_CN]"), "no Chinese comment in the desktop entry")
        self.assertEqual(desktop.get("Icon"), APP_ID, "the icon name of the desktop entry")

        with open(path(METAINFO_FILE), encoding="utf-8") as f:
            metainfo = f.read()
        self.assertIn('<launchable type="desktop-id">%s.desktop</launchable>' % APP_ID, metainfo,
                      "the metainfo does not name the installed desktop entry")

    def test_building_the_program_alone_makes_all_that_install_copies(self):
        # After scripts/run, which builds nothing else, `cmake --install` and cpack must find every file.
        with open(os.path.join(self.build_folder, "CMakeCache.txt")) as f:
            if "CMAKE_GENERATOR:INTERNAL=Ninja\n" not in f.read():
                self.skipTest("the build folder was not made for Ninja, whose build graph this reads")
        copied = installed_from_build_folder(self.build_folder)
        self.assertIn("tindra.1.gz", copied, "the manual page is not installed from the build folder")
        built = built_with_the_program(self.build_folder)
        # JUCE writes an LV2 bundle's descriptions in the step that links its library, outside Ninja's graph.
        built |= {os.path.join(os.path.dirname(library), name) for library in built
                  if library.endswith(".lv2/libTindra.so") for name in LV2_FILES}
        missing = copied - built
        self.assertEqual(missing, set(), "installed from the build folder, but not built with the program")

    def assertPluginsInPlace(self, root):
        """The plugins under root, as LV2 and VST3 hosts look for them."""
        for name in LV2_FILES:
            self.assertTrue(os.path.isfile(os.path.join(root, LV2_BUNDLE, name)), "no %s in the LV2 bundle" % name)
        self.assertTrue(os.path.isfile(os.path.join(root, VST3_MODULE)), "no " + VST3_MODULE)
        for library, entry_points in ENTRY_POINTS.items():
            with self.subTest(exports=library):
                path = os.path.join(root, library)
                self.assertEqual(exported_symbols(path), entry_points)
                self.assertFalse(os.access(path, os.X_OK), "a plugin is no program: " + library)

        env = dict(os.environ, LV2_PATH=os.path.join(root, "usr/lib/lv2"))
        self.assertEqual(run(["lv2ls"], env=env).stdout.split(), [LV2_URI])
        info = run(["lv2info", LV2_URI], env=env)
        self.assertEqual(info.returncode, 0, info.stdout)
        self.assertIn("Binary:            file://%s/" % os.path.join(root, LV2_BUNDLE), info.stdout)

    def test_install_puts_the_plugins_where_hosts_look(self):
        root = os.path.join(self.tmp, "root")
        env = dict(os.environ, DESTDIR=root)
        result = run(["cmake", "--install", self.build_folder, "--prefix", "/usr"], env=env)
        self.assertEqual(result.returncode, 0, "cmake --install failed:\n" + result.stdout)
        self.assertPluginsInPlace(root)

    def test_debian_package_passes_lintian_and_runs_from_its_files(self):
        out = os.path.join(self.tmp, "package")
        result = run(["cpack", "-G", "DEB", "--config",
                      os.path.join(self.build_folder, "CPackConfig.cmake"), "-B", out])
        self.assertEqual(result.returncode, 0, "cpack failed:\n" + result.stdout)
        debs = glob.glob(os.path.join(out, "*.deb"))
        self.assertEqual(len(debs), 1, "packages made: %s" % debs)
        deb = debs[0]

        self.assertRuns(["lintian", "--fail-on", "error", deb], "lintian")

        fields = control_fields(deb)
        depends = alternatives(fields.get("Depends", ""))
        # A face with Chinese glyphs: the interface starts in Chinese.
        self.assertIn(["fonts-noto-cjk", "fonts-wqy-microhei"], depends,
                      "Depends: " + fields.get("Depends", ""))

        files = os.path.join(self.tmp, "files")
        result = run(["dpkg-deb", "-x", deb, files])
        self.assertEqual(result.returncode, 0, result.stdout)
        executable = os.path.join(files, PROGRAM)
        self.assertTrue(os.access(executable, os.X_OK), "no executable in the package")
        # Linked, FFmpeg would load over a hundred libraries at every start.
        needed = run(["readelf", "-d", executable], check=True).stdout
        self.assertNotRegex(needed, r"NEEDED.*\[lib(av|sw)", "the executable links FFmpeg")

        # The packages of this system that hold the libraries the executable links (found by
        # dpkg-shlibdeps), and those of the FFmpeg libraries that it loads itself when it first reads a
        # file, named in it, which dpkg-shlibdeps cannot see: libasound2 on Debian 12 is
        # libasound2t64 on Debian 13, libavformat59 is libavformat61.
        with open(executable, "rb") as f:
            loaded = sorted(set(re.findall(rb"lib(?:avformat|avcodec|avutil)\.so\.[0-9]+", f.read())))
        self.assertEqual(len(loaded), 3, "FFmpeg's libraries named in the program: %s" % loaded)
        for soname in ["libasound.so.2", "libfreetype.so.6", "libX11.so.6", "libc.so.6"] + \
                [name.decode() for name in loaded]:
            self.assertIn([package_of(soname)], depends,
                          "%s: Depends: %s" % (soname, fields.get("Depends", "")))
        recommends = alternatives(fields.get("Recommends", ""))
        self.assertIn(["zenity"], recommends, "Recommends: " + fields.get("Recommends", ""))
        self.assertTrue(any("pulseaudio" in group for group in recommends),
                        "no sound server in Recommends: " + fields.get("Recommends", ""))

        session = harness.Session(executable)
        self.addCleanup(session.close)
        session.start_app()
        session.wait_for_main_window()
        self.assertEqual(session.window_rect(session.window)[2:], (PANEL_W, PANEL_H), "window size")
        session.wait_for_start_up()
        session.save_screenshot("packaged")

        # A phone's voice memo opens.
        wav = harness.make_tone_file(os.path.join(self.tmp, "memo.wav"), 440.0)
        memo = os.path.join(self.tmp, "memo.m4a")
        run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", wav, "-c:a", "aac", memo], check=True)
        session.drop_file_and_wait(memo)
        session.wait_until_still()
        self.assertEqual(session.message_boxes(), [], "the packaged program refused an .m4a file")
        self.assertTrue(session.info_label_has_text(), "no path in the info label after the .m4a file")
        session.save_screenshot("packaged-m4a")
        self.assertQuitsCleanly(session)

        # The plugins, stripped as packaged: listed by lilv, and the VST3 module playing in a host.
        self.assertPluginsInPlace(files)
        host = os.path.join(self.build_folder, "tests", "tindra_vst3_host_tests")
        self.assertTrue(os.access(host, os.X_OK), "no test host " + host)
        played = run([host, "--gtest_filter=Vst3Module.Describes*:Vst3Module/HostedPlugin.NotesPlay*"],
                     env=dict(os.environ, TINDRA_VST3=os.path.join(files, VST3_BUNDLE)))
        self.assertEqual(played.returncode, 0, played.stdout)
        self.assertIn("[  PASSED  ] 2 tests", played.stdout)


if __name__ == "__main__":
    harness.main("build_folder")
