"""The desktop figure set's checks: when a measured session counts as blocking its apps and
websites, how each run's figure is paired with the reference of the same run, the cores it pins to
and the wake-ups it counts."""
import importlib.util
import sys
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "desktop_figures.py"
# No compiled copy left among the scripts.
sys.dont_write_bytecode = True
spec = importlib.util.spec_from_file_location("desktop_figures", SCRIPT)
figures = importlib.util.module_from_spec(spec)
spec.loader.exec_module(figures)

SITES = ["one.example.org", "two.example.org"]
APPLIED = "📱 [MacDorving] Applying dorving for 5 apps and 2 websites\n"
BLOCKED = "✅ [MacDorving] Websites dorved successfully via firewall\n"
FAILED = ("⚠️ [MacDorving] Website dorving failed\n"
          "⚠️ [MacDorving] Websites are not blocked: the helper could not be installed.\n")
HOSTS = ("127.0.0.1 localhost\n# BEGIN DORV DORV\n0.0.0.0 one.example.org www.one.example.org\n"
         "0.0.0.0 two.example.org\n::1 two.example.org\n# END DORV DORV\n")


def shown(text, visible=True):
    return {"windows": [{"visible": True, "items": [{"text": text, "visible": visible}]}]}


class WebsitesBlocked(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("applied and blocked", APPLIED + BLOCKED, HOSTS, shown("Ends at 14:00"), None),
            ("blocked by an earlier apply, then re-applied", APPLIED + BLOCKED + APPLIED + BLOCKED, HOSTS, None, None),
            ("never applied", BLOCKED, HOSTS, None, "never applied"),
            ("the last rules leave the websites out",
             APPLIED + BLOCKED + "📱 [MacDorving] Applying dorving for 5 apps and 0 websites\n", HOSTS, None,
             "not the session's"),
            ("no result yet", APPLIED, HOSTS, None, "not blocked"),
            ("failed after a success", APPLIED + BLOCKED + APPLIED + FAILED, HOSTS, None,
             "could not be installed"),
            ("the card says so", APPLIED + BLOCKED, HOSTS, shown("Websites are not blocked: no helper."),
             "shows 'Websites are not blocked"),
            ("a hidden card does not count", APPLIED + BLOCKED, HOSTS, shown("Websites are not blocked: x.", False),
             None),
            ("a site missing from the hosts file", APPLIED + BLOCKED, HOSTS.replace("two.example.org", "three.example.org"),
             None, "two.example.org"),
            ("a site outside the program's section",
             APPLIED + BLOCKED, "0.0.0.0 two.example.org\n" + HOSTS.replace("two.example.org", "x.example.org"),
             None, "two.example.org"),
            ("no hosts file", APPLIED + BLOCKED, "", None, "one.example.org, two.example.org"),
        ]
        for name, log, hosts, tree, problem in cases:
            with self.subTest(name):
                found = figures.websites_blocked(log, hosts, tree, 5, SITES)
                if problem is None:
                    self.assertIsNone(found)
                else:
                    self.assertIsNotNone(found)
                    self.assertIn(problem, found)


class PairedRatios(unittest.TestCase):
    def test_each_run_is_paired_with_its_own_reference(self):
        references = [{"run": 0, "work": 0.1}, {"run": 1, "work": 0.2}, {"run": 2, "work": None}]
        others = [{"run": 1, "work": 0.3}, {"run": 0, "work": 0.15}, {"run": 2, "work": 0.5},
                  {"run": 3, "work": 0.4}, {"run": 0, "work": None}]
        self.assertEqual([round(r, 6) for r in figures.paired_ratios(references, others, "work")], [1.5, 1.5])


class CoreList(unittest.TestCase):
    def test_lists_as_taskset_writes_them(self):
        cases = [("0", {0}), ("0-2", {0, 1, 2}), ("0-2,5", {0, 1, 2, 5}), ("3,1", {1, 3}), ("4-4", {4})]
        for text, cores in cases:
            with self.subTest(text):
                self.assertEqual(figures.core_list(text), cores)


class Wakeups(unittest.TestCase):
    def test_the_main_thread_is_one_of_all(self):
        import os
        import time
        pid = os.getpid()
        before = figures.wakeups(pid)
        time.sleep(0.01)
        total, main = figures.woken_since(before, figures.wakeups(pid), pid)
        self.assertGreater(main, 0)
        self.assertGreaterEqual(total, main)
        self.assertEqual(figures.wakeups(2 ** 22 + 1), {})

    def test_a_thread_that_ended_meanwhile_takes_nothing_from_the_others(self):
        # Thread 11 ran 500 wake-ups before and ended; 12 started meanwhile.
        before = {10: 100, 11: 500}
        after = {10: 130, 12: 7}
        self.assertEqual(figures.woken_since(before, after, 10), (37, 30))


if __name__ == "__main__":
    unittest.main()
