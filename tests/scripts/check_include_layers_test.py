#!/usr/bin/env python3
"""The include-layer check over small planted trees: each case writes a few files, runs the
check on them, and expects it to pass or to name the offending include."""

import importlib.machinery
import importlib.util
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECK = Path(__file__).resolve().parents[2] / "scripts" / "check-include-layers"

# A tree that keeps every rule: the transport over its QUIC internals over what both share.
SOUND = {
    "network/bytes.h": "",
    "runtime/clock.h": "",
    "platform/keychain.h": '#include "runtime/clock.h"\n',
    "platform/linux/secret_keychain.h": '#include "platform/keychain.h"\n',
    "platform/linux/x11/xcb_handle.h": "",
    "transport/quic/quic_endpoint.h": '#include "network/bytes.h"\n#include "runtime/clock.h"\n',
    "transport/server.h": '#include "transport/quic/quic_endpoint.h"\n#include "network/bytes.h"\n',
    "desktop/pairing_assembly.h": '#include "transport/server.h"\n#include "platform/keychain.h"\n',
    "desktop/pairing_assembly.cpp": '#include "desktop/pairing_assembly.h"\n'
                                    '#include "platform/linux/secret_keychain.h"\n',
    "gantry/randr_screen.cpp": '#include "platform/linux/x11/xcb_handle.h"\n',
    "app/main.cpp": '// #include "nowhere/commented.h"\n#include "desktop/pairing_assembly.h"\n#include <QGuiApplication>\n',
}


def run_check(files):
    with tempfile.TemporaryDirectory() as folder:
        root = Path(folder)
        for name, text in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)
        done = subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True)
        return done.returncode, done.stderr


class IncludeLayerCheck(unittest.TestCase):
    def test_a_tree_that_keeps_the_layers_passes(self):
        code, report = run_check(SOUND)
        self.assertEqual((code, report), (0, ""))

    def test_a_planted_include_fails_and_is_named(self):
        cases = [
            # (file, its text, what the report must say)
            ("transport/quic/send_stream.h", '#include "transport/server.h"\n',
             ['transport/quic/send_stream.h:1: transport/quic may not include "transport/server.h"',
              "folders include each other: transport -> transport/quic -> transport"]),
            ("desktop/pairing_assembly.h", '#include "platform/linux/secret_keychain.h"\n',
             ['desktop/pairing_assembly.h:1: desktop may not include "platform/linux/secret_keychain.h"']),
            ("runtime/task.h", '\n#include "platform/keychain.h"\n',
             ['runtime/task.h:2: runtime may not include "platform/keychain.h"',
              "folders include each other: platform -> runtime -> platform"]),
            ("gantry/edid.cpp", '#include "platform/linux/secret_keychain.h"\n',
             ['gantry/edid.cpp:1: gantry may not include "platform/linux/secret_keychain.h"']),
            ("gantry/edid.cpp", '#include "platform/keychain.h"\n',
             ['gantry/edid.cpp:1: gantry may not include "platform/keychain.h"']),
            ("network/local_identity.h", '#  include "transport/server.h"\n',
             ['network/local_identity.h:1: network may not include "transport/server.h"',
              "folders include each other: transport -> network -> transport"]),
            ("shell/app_model.h", '#include "app/quorvel_app.h"\n',
             ['shell/app_model.h:1: shell may not include "app/quorvel_app.h"']),
            ("tools/peer.cpp", "", ["tools/peer.cpp: its folder has no row in the layer table"]),
            ("desktop/annex_b.h", '#include "annex_b_detail.h"\n',
             ['desktop/annex_b.h:1: "annex_b_detail.h" names no folder']),
            ("desktop/annex_b.h", '#include "nowhere/thing.h"\n',
             ['desktop/annex_b.h:1: "nowhere/thing.h" is in no folder of the layer table']),
        ]
        for file, text, expected in cases:
            with self.subTest(file=file, text=text):
                code, report = run_check({**SOUND, file: text})
                self.assertEqual(code, 1, report)
                for line in expected:
                    self.assertIn(line, report)
                self.assertEqual(len(report.splitlines()), len(expected), report)


class FolderCycles(unittest.TestCase):
    """The ring search alone, over graphs the table would already refuse."""

    @classmethod
    def setUpClass(cls):
        loader = importlib.machinery.SourceFileLoader("check_include_layers", str(CHECK))
        spec = importlib.util.spec_from_loader(loader.name, loader)
        cls.check = importlib.util.module_from_spec(spec)
        loader.exec_module(cls.check)

    def test_rings_are_found_and_chains_are_not(self):
        cases = [
            ({"a": {"b"}, "b": {"c"}}, None),
            ({"a": {"b", "c"}, "b": {"c"}, "c": set()}, None),
            ({"a": {"b"}, "b": {"c"}, "c": {"a"}}, ["a", "b", "c", "a"]),
            ({"a": {"b"}, "b": {"c"}, "c": {"b"}}, ["b", "c", "b"]),
        ]
        for edges, ring in cases:
            with self.subTest(edges=edges):
                self.assertEqual(self.check.find_cycle(edges), ring)


if __name__ == "__main__":
    unittest.main()
