"""Start-up: the main window at start by saved state and "--hidden", the orderly exit, the harness's
own protocol rules."""

import json
import os
import shutil
import unittest

from kwharness import Harness

STATE_FILE = ".window-state.json"


def previous_run(saved):
    """A finished first run whose quit left "main" visible or hidden ('none': no run at all).
    Gives the temporary folder to start the second run in."""
    if saved == "none":
        return Harness(keep_dirs=True, start=False).root
    h = Harness(keep_dirs=True)
    if saved == "hidden":
        h.ok(h.sim("close", window="main"))
        assert h.window()["visible"] is False
    assert h.quit() == 0
    h.close()
    return h.root


class StartupTable(unittest.TestCase):
    def test_main_window_by_saved_state_and_hidden_argument(self):
        cases = [
            # saved state, arguments, visible after start, main shown by setup's show_main_window
            ("none", [], True),
            ("none", ["--hidden"], True),
            ("visible", [], True),
            ("visible", ["--hidden"], True),
            ("hidden", [], True),
            ("hidden", ["--hidden"], False),
            # Only "--hidden" exactly counts.
            ("hidden", ["--HIDDEN"], True),
            ("hidden", ["--hidden2"], True),
            ("hidden", ["-hidden"], True),
            ("hidden", ["x", "--hidden"], False),
        ]
        for saved, args, visible in cases:
            with self.subTest(saved=saved, args=args):
                root = previous_run(saved)
                with Harness(app_args=args, root=root) as h:
                    h.settle()
                    main = h.window()
                    self.assertEqual(main["visible"], visible)
                    self.assertTrue(h.state()["tray_created"])
                    self.assertEqual(main["title"], "KestrelWing")
                    self.assertTrue(main["url"].endswith("/index.html"))
                    ops = h.window_ops()
                    self.assertEqual(ops[0], "create")
                    if saved == "hidden" and visible:
                        # Restored hidden, then shown by setup, which restores and focuses it too.
                        self.assertEqual(ops[-3:], ["show", "unminimize", "focus"])
                    if not visible:
                        self.assertNotIn("show", ops)
                    h.close_stdin()
                    self.assertEqual(h.wait_exit(), 0)
                shutil.rmtree(root, ignore_errors=True)

    def test_first_run_shows_main_at_its_declared_size(self):
        with Harness(app_args=["--hidden"]) as h:
            main = h.window()
            self.assertTrue(main["visible"])
            self.assertEqual(main["inner_size"], {"width": 1440, "height": 900})
            self.assertTrue(main["focused"])


class OrderlyExit(unittest.TestCase):
    def test_quit_writes_every_window_state_and_exits_zero(self):
        with Harness() as h:
            self.assertFalse(os.path.exists(h.config_file(STATE_FILE)))
            self.assertEqual(h.quit(), 0)
            self.assertEqual(h.proc.returncode, 0)
            saved = h.read_config_json(STATE_FILE)
            self.assertEqual(saved["main"]["visible"], True)
            self.assertEqual((saved["main"]["width"], saved["main"]["height"]), (1440, 900))
            self.assertEqual(h.lines[-1], {"exit": 0})

    def test_end_of_input_exits_zero_without_saving(self):
        with Harness() as h:
            h.settle()
            h.close_stdin()
            self.assertEqual(h.wait_exit(), 0)
            self.assertEqual(h.wait_process(), 0)
            self.assertFalse(os.path.exists(h.config_file(STATE_FILE)))

    def test_without_configuration_folder_quit_still_exits(self):
        with Harness(config_dir=False) as h:
            self.assertEqual(h.quit(), 0)

    def test_saved_size_and_position_come_back_but_not_off_screen(self):
        for pos, expected in [((300, 200), {"x": 300, "y": 200}), ((-5000, -5000), None)]:
            with self.subTest(pos=pos):
                h = Harness(start=False)
                state = {"main": {"width": 1000, "height": 700, "x": pos[0], "y": pos[1],
                                  "maximized": False, "visible": True, "decorations": True,
                                  "fullscreen": False}}
                h.write_config_file(STATE_FILE, json.dumps(state))
                h.start()
                with h:
                    main = h.window()
                    self.assertEqual(main["inner_size"], {"width": 1000, "height": 700})
                    self.assertTrue(main["visible"])
                    if expected:
                        self.assertEqual(main["position"], expected)
                    else:
                        self.assertNotEqual(main["position"], {"x": -5000, "y": -5000})

    def test_unreadable_state_file_counts_as_none(self):
        h = Harness(start=False)
        h.write_config_file(STATE_FILE, "{not json")
        h.start()
        with h:
            self.assertTrue(h.window()["visible"])
            self.assertEqual(h.quit(), 0)
            self.assertIn("main", h.read_config_json(STATE_FILE))


class SecondStart(unittest.TestCase):
    def test_second_start_shows_the_hidden_main_window(self):
        with Harness() as h:
            h.ok(h.sim("close", window="main"))
            self.assertFalse(h.window()["visible"])
            h.ok(h.sim("second_instance", args=["kestrelwing", "--hidden"]))
            main = h.window()
            self.assertTrue(main["visible"])
            self.assertTrue(main["focused"])


class Protocol(unittest.TestCase):
    def test_bad_lines_and_unknown_requests_get_errors(self):
        with Harness() as h:
            h.send("this is not json")
            self.assertIn("err", h.reply(None))
            self.assertIn("err", h.sim("no-such-sim"))
            self.assertIn("err", h.request({"id": "x", "neither": 1}))
            self.assertIn("err", h.sim("advance", secs=1))  # no --fake-clock
            # Any JSON value is an id, echoed as it came.
            self.assertEqual(h.request({"id": {"a": [1]}, "sim": "state"})["id"], {"a": [1]})

    def test_page_call_of_an_unknown_command_is_refused(self):
        with Harness() as h:
            self.assertIn("err", h.invoke("no_such_command"))

    def test_fake_clock_moves_only_when_told(self):
        with Harness(fake_clock=True) as h:
            self.assertIsNone(h.ok(h.sim("advance", secs=2.5)))
            self.assertIn("err", h.sim("advance", secs=-1))


if __name__ == "__main__":
    unittest.main()
