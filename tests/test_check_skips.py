#!/usr/bin/python3
"""tests/check-skips, which decides whether skipped tests fail the test
command, on the JUnit files that ctest writes for GoogleTest's skips and the
end-to-end harness's."""

import importlib.machinery
import importlib.util
import os
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # keep the source folder clean
HERE = os.path.dirname(os.path.abspath(__file__))
_loader = importlib.machinery.SourceFileLoader("check_skips", os.path.join(HERE, "check-skips"))
check_skips = importlib.util.module_from_spec(importlib.util.spec_from_loader("check_skips", _loader))
_loader.exec_module(check_skips)


def gtest_case(name, message):
    """A test that GoogleTest skipped, as ctest records it (SKIP_REGULAR_EXPRESSION)."""
    return """<testcase name="%s" status="notrun"><skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
<system-out>[ RUN      ] %s
../tests/X.cpp:67: Skipped
%s
[  SKIPPED ] %s (0 ms)
</system-out></testcase>""" % (name, name, message, name)


def harness_case(name, *reasons):
    """An end-to-end test file in which tests were skipped (SKIP_RETURN_CODE)."""
    lines = "".join("__main__.T.test_%d (case='a: b'): Skipped\n%s\n[  SKIPPED ] __main__.T.test_%d (case='a: b')\n"
                    % (i, r, i) for i, r in enumerate(reasons))
    return """<testcase name="%s" status="notrun"><skipped message="SKIP_RETURN_CODE=77"/>
<system-out>test_0 (__main__.T.test_0) ... ok
%s</system-out></testcase>""" % (name, lines)


PASSED = '<testcase name="Passes" status="run"><system-out>[       OK ] Passes</system-out></testcase>'
DISABLED = '<testcase name="Off" status="disabled"><system-out>Disabled</system-out></testcase>'

CASES = [
    # (case, test cases in the file, whether the run passes)
    ("nothing skipped", [PASSED], True),
    ("GoogleTest, the machine's lack named", [PASSED, gtest_case("A.B", "machine lacks /dev/kvm")], True),
    ("GoogleTest, another reason", [gtest_case("A.B", "WenQuanYi Micro Hei is not installed")], False),
    ("GoogleTest, no reason", [gtest_case("A.B", "")], False),
    ("GoogleTest, one of two without the machine's lack",
     [gtest_case("A.B", "machine lacks a GPU"), gtest_case("A.C", "flaky")], False),
    ("the harness, the machine's lack named", [harness_case("e2e_x", "machine lacks a sound card")], True),
    ("the harness, one of two without it",
     [harness_case("e2e_x", "machine lacks a sound card", "not finished")], False),
    ("the harness, no reason printed", [harness_case("e2e_x")], False),
    ("a disabled test", [PASSED, DISABLED], False),
]


class CheckSkipsTest(unittest.TestCase):

    def test_a_skip_fails_the_run_unless_it_names_what_the_machine_lacks(self):
        folder = tempfile.mkdtemp(prefix="tindra-check-skips-")
        self.addCleanup(shutil.rmtree, folder, True)
        for case, testcases, passes in CASES:
            with self.subTest(case=case):
                path = os.path.join(folder, "results.xml")
                with open(path, "w") as f:
                    f.write('<?xml version="1.0"?><testsuite>%s</testsuite>' % "".join(testcases))
                status = check_skips.main(["check-skips", path])
                self.assertEqual(status == 0, passes, "exit status %d" % status)


if __name__ == "__main__":
    unittest.main(verbosity=2)
