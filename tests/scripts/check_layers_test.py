#!/usr/bin/env python3
"""scripts/check-layers: a loop between two source folders fails and is named; one-way passes."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-layers"


def tree(root, files):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


class CheckLayers(unittest.TestCase):
    def run_on(self, files):
        with tempfile.TemporaryDirectory() as d:
            tree(pathlib.Path(d), files)
            return subprocess.run([sys.executable, str(SCRIPT), d], capture_output=True, text=True)

    def test_cases(self):
        cases = [
            ("one way down", {"lib/a.cpp": '#include "shell/b.h"\n', "shell/b.h": '#include <string>\n'}, 0, None),
            ("two-folder loop through a source file", {"lib/a.cpp": '#include "shell/b.h"\n',
                                                       "shell/b.h": '#include "lib/c.h"\n', "lib/c.h": ""}, 1, "lib <-> shell"),
            ("three-folder loop", {"a/x.h": '#include "b/y.h"\n', "b/y.h": '#include "c/z.h"\n',
                                   "c/z.h": '  # include "a/x.h"\n'}, 1, "a <-> b <-> c"),
            ("own folder and system headers do not count", {"lib/a.h": '#include "lib/b.h"\n#include <shell/x.h>\n',
                                                             "shell/x.h": '#include "lib/a.h"\n'}, 0, None),
        ]
        for name, files, code, loop in cases:
            with self.subTest(name):
                result = self.run_on(files)
                self.assertEqual(result.returncode, code, result.stdout + result.stderr)
                if loop:
                    self.assertIn(f"loop: {loop}", result.stderr)


if __name__ == "__main__":
    unittest.main()
