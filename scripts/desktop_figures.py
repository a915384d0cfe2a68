#!/usr/bin/python3
"""The desktop figure set: the reference Qt Quick program (one window, one text) and Dorv, each
started alternately RUNS times on an Xvfb display of its own with a fresh home: Dorv on its first
launch and signed in from a prepared store. Each start reports the time to its first mapped
window, to its first frame and to its first frame with work (Qt Quick's render loop says when it
has rendered a frame; the first one is empty in every program, the first one its renderer drew
is the first with the window's content), for the signed-in start the moment Home is fully drawn
(the first frame after its tiles showed: the window maps with the sidebar alone), RSS and PSS
after 10 s and the CPU time used over the idle minute that follows. The signed-in start must show
the main view.

Then, on a display with a window manager and a tray, each run takes Dorv signed in through idle
states, each for the idle time after a few seconds to settle, and gives for each its CPU time,
its wake-ups (voluntary context switches of all its threads, and of its main thread alone) and
the frames it drew per minute, with the reference window's own figures taken in the same run:
  idle     no session: the window on Home, on another tab, closed (the tray icon alone);
  session  a session running (started once from the quick tile: 5 apps and 20 websites, two
           hours; each start takes it up again), in the home it was prepared in, put back as it
           was before each start: the same three; a start whose session does not block its apps
           and every one of its websites (by its log, its screen and the simulated system's
           hosts file) fails;
  masking  masking on with nothing shared (a microphone in use starts it, as in a call; an xterm
           is the masked app and none runs), the window on Home and on the Sharing tab; then one
           mask shown (an xterm started), the window on Home.
"--states" names the sets taken (start for the starts above; by default start, session).

"--busy" runs a busy machine's load beside every measurement: a loop starting a short program
SPAWN_RATE times a second and a parallel build (compilers started and ended over and over), on
the cores Dorv is not pinned to. "--cores LIST" pins Dorv and the reference window (taskset's
list form); "--busy-cores LIST" names the load's cores (by default the others).

"--also BUILD" measures a second build the same way, alternating the two within each run, so
that a change of the machine's load hits both alike; the tables give both side by side, under
the names "--names" gives (by default the builds' folders).

Prints the medians, with each figure's ratios to the reference taken in the same run, and the
load average; "--json FILE" also writes every figure taken. Figures only, never a test.

CPU time is read from one clock: the process's own CPU-time clock (the scheduler's count, to the
nanosecond, of every thread it ever ran, ended ones included). Wake-ups count the threads that
run at the end of the idle time (a thread that ended meanwhile is not counted).

"--tabs" instead starts Dorv signed in once and opens each tab of its main view in turn, through
the program's window inspector and synthetic clicks, and gives the CPU time each tab left open
uses over the idle time (the load average is printed with it: the figure depends on the machine).

"--tab TITLE" (repeated as needed) measures only the tabs named.

"--no-session" leaves the session-running case out, "--session-only" takes it alone;
"--session-tab TITLE" names the other tab (the second one by default).

Usage: desktop_figures.py BUILD_DIR [--also BUILD_DIR] [--names A,B] [--runs N] [--idle SECONDS]
                          [--states start,idle,session,masking] [--busy [--spawn-rate N]]
                          [--cores LIST] [--busy-cores LIST] [--json FILE]
                          [--no-session | --session-only] [--session-tab TITLE]
                          [--tabs [--tab TITLE ...]]
"""

import argparse
import base64
import glob
import ctypes
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import uuid

SETTLE_SECONDS = 10.0
# Where each start's XDG_RUNTIME_DIR goes: on memory, as a desktop session's /run/user/UID is (the
# single-instance lock is synced to its disk at every start). Set by main; else in the home.
RUNTIME_ROOT = None


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        number = numbers.readline().strip()
    if not number:
        xvfb.kill()
        sys.exit("Xvfb did not start")
    return xvfb, ":" + number


def start_bus():
    started = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                             capture_output=True, text=True, check=True)
    address, pid = started.stdout.split()[:2]
    return address, int(pid)


def environment(display, home, bus, sound):
    env = {key: value for key, value in os.environ.items()
           if not key.startswith(("XDG_", "QT_", "DBUS_", "PULSE_", "FIRESTORE_", "WAYLAND_"))}
    runtime = runtime_folder(home)
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    # The render loop's and the renderer's timing lines mark the frames; a program at rest renders none.
    env.update(HOME=home, XDG_RUNTIME_DIR=runtime, DISPLAY=display, QT_QPA_PLATFORM="xcb",
               DBUS_SESSION_BUS_ADDRESS=bus,
               QT_LOGGING_RULES="qt.scenegraph.time.renderloop=true\nqt.scenegraph.time.renderer=true")
    if sound:
        env["PULSE_SERVER"] = sound
    return env


def runtime_folder(home):
    if RUNTIME_ROOT:
        return os.path.join(RUNTIME_ROOT, os.path.basename(home))
    return os.path.join(home, ".runtime")


LIBC = ctypes.CDLL(None, use_errno=True)
# The cores the measured programs run on (set by main from --cores); None: any.
CORES = None


def pinned():
    """For Popen's preexec_fn: the measured program on the measured cores."""
    if CORES:
        os.sched_setaffinity(0, CORES)


def core_list(text):
    """The cores of a taskset-style list ("0-2,5")."""
    cores = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cores.update(range(int(first), int(last or first) + 1))
    return cores


def wakeups(pid):
    """The voluntary context switches of each of the process's threads running now, by thread
    number: each is a wake-up after the thread slept."""
    counts = {}
    for status in glob.glob(f"/proc/{pid}/task/*/status"):
        try:
            with open(status) as lines:
                for line in lines:
                    if line.startswith("voluntary_ctxt_switches:"):
                        counts[int(status.split("/")[4])] = int(line.split()[1])
        except OSError:
            pass
    return counts


def woken_since(before, after, pid):
    """The wake-ups between two readings, of all threads running at the second (a thread started
    meanwhile counts from zero) and of the main thread alone."""
    total = sum(count - before.get(tid, 0) for tid, count in after.items())
    return total, after.get(pid, 0) - before.get(pid, 0)


def idle_figures(pid, frames, idle, settle=5.0):
    """After `settle` seconds, the program's CPU time, wake-ups (all threads, main thread) and
    frames drawn per minute over the idle time, with the load average meanwhile."""
    time.sleep(settle)
    load = os.getloadavg()[0]
    start, cpu, woken = time.monotonic(), cpu_seconds(pid), wakeups(pid)
    time.sleep(idle)
    end = time.monotonic()
    cpu_after, woken_after = cpu_seconds(pid), wakeups(pid)
    span = end - start
    total, main = woken_since(woken, woken_after, pid)
    return {"cpu": (cpu_after - cpu) * 60.0 / span, "wakeups": total * 60.0 / span,
            "main_wakeups": main * 60.0 / span,
            "frames": (frames.frames_between(start, end) if frames else 0) * 60.0 / span,
            "load": (load + os.getloadavg()[0]) / 2}


def cpu_seconds(pid):
    """The CPU time the process has used: its CPU-time clock, which counts every thread it ran,
    ended ones included, to the nanosecond."""
    clock = ctypes.c_int()
    error = LIBC.clock_getcpuclockid(pid, ctypes.byref(clock))
    if error:
        raise ProcessLookupError(error, f"no CPU-time clock for {pid}")
    return time.clock_gettime_ns(clock.value) / 1e9


def memory_kb(pid):
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            parts = line.split()
            if parts and parts[0] in ("Rss:", "Pss:"):
                values[parts[0][:-1]] = int(parts[1])
    return values.get("Rss", 0), values.get("Pss", 0)


def has_visible_window(display, pid):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                           env={**os.environ, "DISPLAY": display}, capture_output=True)
    return found.returncode == 0 and found.stdout.strip() != b""


def stop(process):
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


class FrameWatch:
    """Copies the program's standard error into its log, noting when each frame was drawn. The
    render loop logs every frame, empty ones too; a frame its renderer drew ("time in renderer")
    is one with work."""

    def __init__(self, stream, log):
        self.first_frame = None
        self.first_work = None
        self.work_frames = []
        self._stream = stream
        self._log = log
        self._renderer_ran = False
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        for line in self._stream:
            now = time.monotonic()
            lowered = line.lower()
            if "time in renderer" in lowered:
                self._renderer_ran = True
            elif "frame rendered" in lowered:
                if self.first_frame is None:
                    self.first_frame = now
                if self._renderer_ran:
                    self._renderer_ran = False
                    if self.first_work is None:
                        self.first_work = now
                    self.work_frames.append(now)
            self._log.write(line)
        self._stream.close()

    def frames_between(self, start, end):
        return sum(1 for moment in list(self.work_frames) if start <= moment < end)

    def join(self):
        self._thread.join(5)


def home_drawn(frames, socket_path, started, limit=30.0):
    """The moment Home is fully drawn: the first frame with work after the last look of the
    inspector that did not yet show Home's tiles. Looked for after the first frame with work."""
    deadline = started + limit
    while frames.first_work is None and time.monotonic() < deadline:
        time.sleep(0.01)
    not_yet = frames.first_work or started
    while time.monotonic() < deadline:
        asked = time.monotonic()
        tree = inspect(socket_path)
        if visible_named(tree, "macHome") and visible_named(tree, "macQuickAction.dorvnow"):
            while time.monotonic() < deadline:
                after = [moment for moment in list(frames.work_frames) if moment > not_yet]
                if after:
                    return after[0]
                time.sleep(0.01)
            return None
        not_yet = asked
        time.sleep(0.03)
    return None


def measure(command, env, display, idle, log, check=None, drawn=False):
    """One start: its first window, first frame and first frame with work (and with `drawn` the
    moment Home is fully drawn), its memory after the settling time and its CPU time over the
    idle time. `check`, given the inspector's socket, says what is wrong with what the program
    shows once measured (None when right)."""
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=log, stderr=subprocess.PIPE, text=True,
                               errors="replace", start_new_session=True, preexec_fn=pinned)
    frames = FrameWatch(process.stderr, log)
    try:
        first_window = None
        while time.monotonic() - started < 30 and process.poll() is None:
            if has_visible_window(display, process.pid):
                first_window = time.monotonic() - started
                break
            time.sleep(0.005)
        if process.poll() is not None:
            return None
        home = home_drawn(frames, env.get("DORV_INSPECT_SOCKET"), started) if drawn else None
        time.sleep(max(0.0, started + SETTLE_SECONDS - time.monotonic()))
        rss, pss = memory_kb(process.pid)
        load = os.getloadavg()[0]
        before = cpu_seconds(process.pid)
        time.sleep(idle)
        cpu = cpu_seconds(process.pid) - before
        if check:
            problem = check(env.get("DORV_INSPECT_SOCKET"))
            if problem:
                sys.exit(f"{' '.join(command)}: {problem}")

        def since_start(moment):
            return moment - started if moment is not None else None
        return {"window": first_window, "frame": since_start(frames.first_frame),
                "work": since_start(frames.first_work), "home": since_start(home), "rss": rss / 1024,
                "pss": pss / 1024, "cpu": cpu, "load": load}
    finally:
        stop(process)
        frames.join()


def visible_item(tree, key, value):
    """The visible item whose `key` is `value` in a visible window, as (window, item); else None."""
    for window in (tree or {}).get("windows", []):
        if not window.get("visible"):
            continue
        for item in window.get("items", []):
            if item.get(key) == value and item.get("visible"):
                return window, item
    return None


def visible_named(tree, name):
    return visible_item(tree, "objectName", name)


def visible_text(tree, text):
    return visible_item(tree, "text", text)


def shows_main_view(socket_path):
    """None when the program shows its signed-in main view; else what it shows instead."""
    tree = inspect(socket_path)
    if tree is None:
        return "the program's inspector did not answer"
    if visible_named(tree, "macMainView") and visible_named(tree, "macHome"):
        return None
    return "the signed-in start does not show the main view with Home"


BENCH_UID = "0123456789abcdef0123456789ab"


def signed_in_preferences():
    """The stored preferences of a signed-in user past onboarding: the "currentUser" record (JSON
    bytes, stored as data) is what opens the main view rather than the sign-in page."""
    user = {"id": BENCH_UID, "name": "Bench", "email": "bench@example.com", "onboarded": True}
    stored = base64.b64encode(json.dumps(user).encode()).decode()
    return json.dumps({"HasCompletedMacOnboarding": {"t": "bool", "v": True},
                       "currentUser": {"t": "data", "v": stored}})


def cache_folders(home):
    return [os.path.join(home, ".cache")]


def prepare_signed_in_home(dorv, folder, display, bus, sound):
    """A home where onboarding is done and a local account is signed in, with the document and
    files its first signed-in start leaves behind, and no caches: every case starts with the
    same cold shader and QML caches."""
    home = os.path.join(folder, "signed-in-template")
    os.makedirs(os.path.join(home, ".config/dorv"))
    os.makedirs(os.path.join(home, ".local/share/Dorv/Identity"))
    with open(os.path.join(home, ".config/dorv/preferences.json"), "w") as preferences:
        preferences.write(signed_in_preferences())
    session = os.path.join(home, ".local/share/Dorv/Identity/session.json")
    with open(session, "w") as state:
        state.write(json.dumps({"uid": BENCH_UID, "displayName": "Bench", "email": "bench@example.com"}))
    os.chmod(session, 0o600)
    with open(os.path.join(folder, "prepare.log"), "w") as log:
        measure([dorv], inspected(environment(display, home, bus, sound)), display, 5, log, shows_main_view)
    shutil.rmtree(runtime_folder(home), ignore_errors=True)
    for cache in cache_folders(home):
        shutil.rmtree(cache, ignore_errors=True)
    with open(os.path.join(home, ".config/dorv/preferences.json")) as preferences:
        stored = json.load(preferences)
    if "currentUser" not in stored:
        sys.exit("the prepared home is not signed in: its preferences have no currentUser")
    return home


def inspected(env):
    """The environment with the program's window inspector on a socket in its runtime folder."""
    return {**env, "DORV_INSPECT_SOCKET": os.path.join(env["XDG_RUNTIME_DIR"], "inspect")}


def inspect(path):
    """The program's description of its windows, from its inspector socket; None while it does not answer."""
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
            connection.settimeout(10)
            connection.connect(path)
            data = b""
            while not data.endswith(b"\n"):
                chunk = connection.recv(1 << 20)
                if not chunk:
                    break
                data += chunk
        return json.loads(data)
    except (OSError, ValueError):
        return None


def shown_tabs(path):
    """The main view's tabs as (title, centre on the screen), in the order they are shown."""
    tree = inspect(path) or {}
    prefix = "macMainView.tab."
    tabs = {}
    for window in tree.get("windows", []):
        if not window.get("visible"):
            continue
        for item in window.get("items", []):
            name = item.get("objectName", "")
            if name.startswith(prefix) and item.get("visible"):
                box = item["screen"]
                tabs[name[len(prefix):]] = (box["x"] + box["width"] / 2, box["y"] + box["height"] / 2)
    return sorted(tabs.items(), key=lambda tab: (tab[1][1], tab[1][0]))


def measure_tabs(dorv, template, folder, display, bus, sound, idle, only=None):
    """Each tab of the signed-in main view (or those named in `only`), opened and left alone for
    the idle time: the CPU time the program used meanwhile, after a few seconds for the tab to
    settle."""
    home = os.path.join(folder, "home-tabs")
    shutil.copytree(template, home, symlinks=True)
    env = environment(display, home, bus, sound)
    socket_path = os.path.join(runtime_folder(home), "inspect")
    env["DORV_INSPECT_SOCKET"] = socket_path
    results = []
    with open(home + ".log", "w") as log:
        process = subprocess.Popen([dorv], env=env, stdout=log, stderr=log, start_new_session=True)
        try:
            tabs = []
            deadline = time.monotonic() + 60
            while not tabs and time.monotonic() < deadline and process.poll() is None:
                time.sleep(0.5)
                tabs = shown_tabs(socket_path)
            if not tabs:
                sys.exit("the signed-in program showed no tabs")
            time.sleep(SETTLE_SECONDS)
            for title, _ in tabs:
                if only and title not in only:
                    continue
                centre = dict(shown_tabs(socket_path)).get(title)
                if centre is None or process.poll() is not None:
                    results.append((title, None))
                    continue
                subprocess.run(["xdotool", "mousemove", "--sync", str(round(centre[0])), str(round(centre[1])),
                                "click", "1", "mousemove", "0", "0"], env={**os.environ, "DISPLAY": display},
                               check=False, capture_output=True)
                time.sleep(5)
                before = cpu_seconds(process.pid)
                load_before = os.getloadavg()[0]
                time.sleep(idle)
                cpu = cpu_seconds(process.pid) - before
                results.append((title, cpu * 60.0 / idle, (load_before + os.getloadavg()[0]) / 2))
                print(f"tab {title}: {results[-1][1]:.3f} s CPU per idle minute (load {results[-1][2]:.1f})",
                      file=sys.stderr, flush=True)
        finally:
            stop(process)
    shutil.rmtree(home, ignore_errors=True)
    shutil.rmtree(runtime_folder(home), ignore_errors=True)
    return results


BENCH_APPS = ["Atlas", "Birch", "Cedar", "Delta", "Ember"]
BENCH_SITES = [f"site{number}.example.org" for number in range(1, 21)]
SESSION_STATES = ("Home", "another tab", "window closed")


def start_desktop(home):
    """A display of its own with a window manager (which closes a window the way its title bar
    does) and a tray (which keeps the program when its window closes)."""
    xvfb, display = start_xvfb()
    env = {**os.environ, "DISPLAY": display, "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
           "XDG_CACHE_HOME": os.path.join(home, ".cache")}
    ready = os.path.join(home, "openbox-ready")
    manager = subprocess.Popen(["openbox", "--sm-disable", "--startup", f"touch {ready}"], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while not os.path.exists(ready) and time.monotonic() < deadline:
        time.sleep(0.05)
    tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                             "--heighttype", "pixel", "--height", "28", "--SetDockType", "true",
                             "--transparent", "false"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["xdotool", "search", "--sync", "--classname", "trayer"], env=env, capture_output=True, timeout=30)
    return display, [tray, manager, xvfb]


class Driver:
    """Clicks and types into the program through its inspector and synthetic input."""

    def __init__(self, display, socket_path, process):
        self.display = display
        self.socket_path = socket_path
        self.process = process

    def xdotool(self, *arguments):
        subprocess.run(["xdotool", *arguments], env={**os.environ, "DISPLAY": self.display},
                       check=False, capture_output=True)

    def wait(self, what, found, timeout=60, fail=True):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self.process.poll() is None:
            result = found(inspect(self.socket_path))
            if result:
                return result
            time.sleep(0.2)
        if fail:
            sys.exit(f"the program never showed {what}")
        return None

    def wait_named(self, name):
        return self.wait(name, lambda tree: visible_named(tree, name))

    @staticmethod
    def centre(shown):
        box = shown[1]["screen"]
        return str(round(box["x"] + box["width"] / 2)), str(round(box["y"] + box["height"] / 2))

    def click(self, shown):
        self.xdotool("mousemove", "--sync", *self.centre(shown), "click", "1")

    def hold(self, shown, until):
        self.xdotool("mousemove", "--sync", *self.centre(shown), "mousedown", "1")
        try:
            return self.wait("what holding brings", until, timeout=10)
        finally:
            self.xdotool("mouseup", "1")

    def move_away(self):
        # Off every window: nothing under the pointer hovers.
        self.xdotool("mousemove", "--sync", "1279", "799")


def alert_row(tree, text):
    """A button of the desktop's alert shown, as (None, row); else None."""
    for widget in (tree or {}).get("widgets", []):
        for row in widget.get("rows", []):
            if row.get("text") == text and row.get("enabled", True):
                return None, row
    return None


def answer_helper_alert(driver):
    """Waits for the running session's card or an alert, then answers every alert shown until none
    has come for 10 s (15 s when none comes at all): the helper's administrator alert with
    Continue (on the simulated system that installs the helper), the website failure alert once
    with Try Again and after that with Not Now. Returns the buttons it pressed, in order; whether
    the websites ended up blocked is for `websites_blocked` to say."""
    driver.wait("the running session or the helper's alert",
                lambda tree: alert_row(tree, "Continue") or visible_named(tree, "heroCard.timeLeft"))
    pressed = []
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        tree = inspect(driver.socket_path)
        tried = "Try Again" in pressed
        row = alert_row(tree, "Continue") or (alert_row(tree, "Not Now") if tried else alert_row(tree, "Try Again"))
        if row:
            pressed.append(row[1].get("text"))
            driver.click(row)
            deadline = time.monotonic() + 10
        time.sleep(0.5)
    driver.wait_named("heroCard.timeLeft")
    return pressed


RULES_APPLIED = "Applying dorving for "
WEBSITES_BLOCKED = "Websites dorved successfully via firewall"
WEBSITES_FAILED = "Website dorving failed"
NOT_BLOCKED = "Websites are not blocked"


def simulated_hosts(home):
    return os.path.join(home, ".local/share/dorv/SimulatedSystem/etc/hosts")


def hosts_section(text):
    """The names the hosts file's own section sends nowhere."""
    names, inside = set(), False
    for line in text.splitlines():
        line = line.strip()
        if line == "# BEGIN DORV DORV":
            inside = True
        elif line == "# END DORV DORV":
            inside = False
        elif inside and line and not line.startswith("#"):
            names.update(line.split()[1:])
    return names


def websites_blocked(log_text, hosts_text, tree, apps, sites):
    """None when the program blocks `apps` applications and every one of `sites` on the simulated
    system: its last rules applied name that many apps and websites, the last result of applying
    them is a success, its hosts section holds every site and no shown text says the websites are
    not blocked. Else what is wrong."""
    applied = [line for line in log_text.splitlines() if RULES_APPLIED in line]
    if not applied:
        return "the program never applied the session's rules"
    wanted = f"{RULES_APPLIED}{apps} apps and {len(sites)} websites"
    if wanted not in applied[-1]:
        return f"the program's last rules are not the session's: {applied[-1].strip()!r}, not {wanted!r}"
    results = [line for line in log_text.splitlines() if WEBSITES_BLOCKED in line or WEBSITES_FAILED in line]
    if not results or WEBSITES_FAILED in results[-1]:
        reasons = [line.strip() for line in log_text.splitlines() if NOT_BLOCKED in line]
        return "the session's websites are not blocked" + (f" ({reasons[-1]})" if reasons else "")
    for window in (tree or {}).get("windows", []):
        for item in window.get("items", []) if window.get("visible") else []:
            if item.get("visible") and str(item.get("text", "")).startswith(NOT_BLOCKED):
                return f"the program shows {item['text']!r}"
    missing = [site for site in sites if site not in hosts_section(hosts_text)]
    if missing:
        return f"the simulated system's hosts file does not send {', '.join(missing)} nowhere"
    return None


def check_blocking(home, log_path, socket_path, timeout=60):
    """Waits for the program's rules to be in place; exits with what is wrong when they are not."""
    deadline = time.monotonic() + timeout
    while True:
        with open(log_path, errors="replace") as log:
            log_text = log.read()
        try:
            with open(simulated_hosts(home), errors="replace") as hosts:
                hosts_text = hosts.read()
        except OSError:
            hosts_text = ""
        problem = websites_blocked(log_text, hosts_text, inspect(socket_path), len(BENCH_APPS), BENCH_SITES)
        if problem is None or time.monotonic() > deadline:
            break
        time.sleep(1)
    if problem:
        sys.exit(problem)


def named_text(tree, name, text):
    shown = visible_named(tree, name)
    return shown if shown and shown[1].get("text") == text else None


def session_environment(display, home, bus, sound):
    # The blocking on the simulated system: a session of websites asks for no administrator.
    return {**inspected(environment(display, home, bus, sound)), "DORV_SIMULATED_SYSTEM": "1"}


def prepare_session_home(dorv, template, folder, display, bus, sound):
    """The signed-in home with five applications installed, the quick tile holding them and
    twenty websites (set through the tile's editor) and its session running, blocking them all.
    Returns the home and a copy of it as it was left. The simulated system names itself by full
    paths (its helper, its rules), so each measured start must run in this home, at this path:
    elsewhere its helper is rightly found out of date."""
    home = os.path.join(folder, "session")
    shutil.copytree(template, home, symlinks=True)
    applications = os.path.join(home, ".local/share/applications")
    os.makedirs(applications, exist_ok=True)
    for name in BENCH_APPS:
        with open(os.path.join(applications, f"bench-{name.lower()}.desktop"), "w") as entry:
            entry.write(f"[Desktop Entry]\nType=Application\nName=Bench {name}\n"
                        f"Exec=dorv-bench-{name.lower()}-nowhere\n")
    env = session_environment(display, home, bus, sound)
    log_path = os.path.join(folder, "prepare-session.log")
    with open(log_path, "w") as log:
        process = subprocess.Popen([dorv], env=env, stdout=log, stderr=log, start_new_session=True)
        try:
            driver = Driver(display, env["DORV_INSPECT_SOCKET"], process)
            driver.click(driver.wait_named("macQuickAction.dorvnow"))
            driver.click(driver.wait("the apps' search", lambda tree: visible_item(tree, "placeholderText", "Search apps...")))
            driver.xdotool("type", "--delay", "20", "Bench")
            for count in range(len(BENCH_APPS)):
                driver.wait(f"{count} apps dorved",
                            lambda tree, count=count: named_text(tree, "addAppsAndSites.appsCount", f"{count} dorved"))
                driver.click(driver.wait_named("addAppsAndSites.addApp"))
            driver.wait("every app dorved", lambda tree: named_text(tree, "addAppsAndSites.appsCount",
                                                                    f"{len(BENCH_APPS)} dorved"))
            for count, site in enumerate(BENCH_SITES, 1):
                driver.click(driver.wait_named("addAppsAndSites.websiteInput"))
                # What a busy machine lost of the typing is typed again.
                for _ in range(5):
                    driver.xdotool("key", "ctrl+a", "BackSpace")
                    driver.xdotool("type", "--delay", "10", site)
                    if driver.wait(site, lambda tree, site=site: named_text(tree, "addAppsAndSites.websiteInput",
                                                                            site) or None, timeout=3, fail=False):
                        break
                driver.xdotool("key", "Return")
                driver.wait(site, lambda tree, count=count: named_text(tree, "addAppsAndSites.websitesCount",
                                                                       f"{count} dorved"))
            driver.click(driver.wait("Done", lambda tree: visible_text(tree, "Done")))
            driver.wait("the editor closed", lambda tree: not visible_text(tree, "Add Apps & Websites"))
            # Holding the tile starts it, for two hours; each measured start takes it up again.
            time.sleep(2)
            driver.hold(driver.wait_named("macQuickAction.dorvnow"),
                        lambda tree: visible_named(tree, "durationSheet.confirm"))
            driver.click(driver.wait("the hours", lambda tree: visible_text(tree, "2 hours")))
            driver.click(driver.wait_named("durationSheet.confirm"))
            answer_helper_alert(driver)
            check_blocking(home, log_path, env["DORV_INSPECT_SOCKET"])
            time.sleep(2)
        finally:
            stop(process)
    shutil.rmtree(runtime_folder(home), ignore_errors=True)
    for cache in cache_folders(home):
        shutil.rmtree(cache, ignore_errors=True)
    prepared = os.path.join(folder, "session-prepared")
    shutil.copytree(home, prepared, symlinks=True)
    return home, prepared


def window_states(process, driver, frames, display, idle, tab, figures, prefix=""):
    """The idle figures with the window on Home, on another tab (`tab`, else the second one) and
    closed to the tray, into `figures` under the states' names after `prefix`."""
    driver.move_away()
    figures[prefix + "Home"] = idle_figures(process.pid, frames, idle)
    tabs = shown_tabs(driver.socket_path)
    other = dict(tabs).get(tab) if tab else (tabs[1][1] if len(tabs) > 1 else None)
    if other is None:
        sys.exit(f"no tab {tab or 'besides Home'} to open")
    driver.xdotool("mousemove", "--sync", str(round(other[0])), str(round(other[1])), "click", "1")
    driver.wait("another tab", lambda tree: not visible_named(tree, "macHome"))
    driver.move_away()
    figures[prefix + "another tab"] = idle_figures(process.pid, frames, idle)
    close_window(driver, display, process)
    figures[prefix + "window closed"] = idle_figures(process.pid, frames, idle)
    if process.poll() is not None:
        sys.exit("the program ended when its window closed")


def close_window(driver, display, process):
    windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(process.pid), "--name", "^Dorv$"],
                             env={**os.environ, "DISPLAY": display}, capture_output=True, text=True).stdout.split()
    for window in windows[:1]:
        driver.xdotool("windowactivate", "--sync", window)
        driver.xdotool("key", "alt+F4")
    driver.wait("the window closed", lambda tree: tree and not any(
        window.get("visible") and window.get("objectName") == "main" for window in tree.get("windows", [])))


def start_program(dorv, env, log):
    process = subprocess.Popen([dorv], env=env, stdout=log, stderr=subprocess.PIPE, text=True, errors="replace",
                               start_new_session=True, preexec_fn=pinned)
    return process, FrameWatch(process.stderr, log)


def measure_session(dorv, session, display, bus, sound, idle, tab, log_path):
    """Dorv signed in, taking up the running session in its prepared home (put back as it was
    prepared, at the same path) with its apps and websites blocked: the idle figures on Home, on
    another tab and with the window closed."""
    home, prepared = session
    shutil.rmtree(home, ignore_errors=True)
    shutil.rmtree(runtime_folder(home), ignore_errors=True)
    shutil.copytree(prepared, home, symlinks=True)
    env = session_environment(display, home, bus, sound)
    figures = {}
    with open(log_path, "w") as log:
        process, frames = start_program(dorv, env, log)
        driver = Driver(display, env["DORV_INSPECT_SOCKET"], process)
        try:
            pressed = answer_helper_alert(driver)
            if pressed:
                print(f"the restarted session asked again; answered {', '.join(pressed)}", file=sys.stderr, flush=True)
            check_blocking(home, log_path, env["DORV_INSPECT_SOCKET"])
            window_states(process, driver, frames, display, idle, tab, figures, "session: ")
            check_blocking(home, log_path, env["DORV_INSPECT_SOCKET"], timeout=0)
        finally:
            stop(process)
            frames.join()
    shutil.rmtree(runtime_folder(home), ignore_errors=True)
    return figures


def measure_idle(dorv, template, folder, display, bus, sound, idle, tab, log_path):
    """Dorv signed in with no session: the idle figures on Home, on another tab and closed."""
    home = os.path.join(folder, "idle")
    shutil.rmtree(home, ignore_errors=True)
    shutil.copytree(template, home, symlinks=True)
    env = inspected(environment(display, home, bus, sound))
    figures = {}
    with open(log_path, "w") as log:
        process, frames = start_program(dorv, env, log)
        driver = Driver(display, env["DORV_INSPECT_SOCKET"], process)
        try:
            driver.wait_named("macHome")
            window_states(process, driver, frames, display, idle, tab, figures, "no session: ")
        finally:
            stop(process)
            frames.join()
    shutil.rmtree(home, ignore_errors=True)
    shutil.rmtree(runtime_folder(home), ignore_errors=True)
    return figures


MASKED_APP = "debian-xterm"
MASKING_STARTED = "DorvSharing: Started masking"


def masking_preferences(home):
    """The prepared home's preferences with the xterm's desktop entry as the one masked app."""
    path = os.path.join(home, ".config/dorv/preferences.json")
    with open(path) as preferences:
        stored = json.load(preferences)
    apps = [{"id": str(uuid.uuid4()).upper(), "name": "XTerm", "bundleIdentifier": MASKED_APP}]
    stored["DorvSharingMaskedApps"] = {"t": "data", "v": base64.b64encode(json.dumps(apps).encode()).decode()}
    with open(path, "w") as preferences:
        json.dump(stored, preferences)


def wait_for_line(log_path, line, process, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and process.poll() is None:
        with open(log_path, errors="replace") as log:
            if line in log.read():
                return True
        time.sleep(0.2)
    return False


def measure_masking(dorv, template, folder, display, bus, sound, idle, log_path):
    """Dorv signed in while a microphone is in use, which starts its masking, with an xterm as
    the masked app: the idle figures with nothing shared on Home and on the Sharing tab, then with
    one mask shown (an xterm started) on Home."""
    if not sound:
        sys.exit("no sound server for a microphone in use")
    home = os.path.join(folder, "masking")
    shutil.rmtree(home, ignore_errors=True)
    shutil.copytree(template, home, symlinks=True)
    masking_preferences(home)
    env = inspected(environment(display, home, bus, sound))
    figures = {}
    display_env = {**os.environ, "DISPLAY": display}
    # In a call: another program records from the microphone.
    microphone = subprocess.Popen(["parec", "--server", sound, "-d", "test_microphone"], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, start_new_session=True)
    xterm = None
    with open(log_path, "w") as log:
        process, frames = start_program(dorv, env, log)
        driver = Driver(display, env["DORV_INSPECT_SOCKET"], process)
        try:
            driver.wait_named("macHome")
            if not wait_for_line(log_path, MASKING_STARTED, process):
                sys.exit("masking did not start with the microphone in use")
            driver.move_away()
            figures["masking, nothing shared: Home"] = idle_figures(process.pid, frames, idle)
            sharing = dict(shown_tabs(driver.socket_path)).get("Dorv Sharing")
            if sharing is None:
                sys.exit("no Sharing tab to open")
            driver.xdotool("mousemove", "--sync", str(round(sharing[0])), str(round(sharing[1])), "click", "1")
            driver.wait("the Sharing tab", lambda tree: not visible_named(tree, "macHome"))
            driver.move_away()
            figures["masking, nothing shared: Sharing tab"] = idle_figures(process.pid, frames, idle)
            home_tab = dict(shown_tabs(driver.socket_path)).get("Home")
            driver.xdotool("mousemove", "--sync", str(round(home_tab[0])), str(round(home_tab[1])), "click", "1")
            driver.wait_named("macHome")
            xterm = subprocess.Popen(["xterm", "-geometry", "80x24+60+60"], env=display_env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
            driver.wait("the mask over the xterm", lambda tree: visible_named(tree, "privacyOverlayView"))
            driver.move_away()
            figures["masking, one mask shown: Home"] = idle_figures(process.pid, frames, idle)
            if not visible_named(inspect(driver.socket_path), "privacyOverlayView"):
                sys.exit("the mask went while measured")
        finally:
            stop(process)
            frames.join()
            for helper in (xterm, microphone):
                if helper:
                    stop(helper)
    shutil.rmtree(home, ignore_errors=True)
    shutil.rmtree(runtime_folder(home), ignore_errors=True)
    return figures


def measure_reference_idle(reference, folder, display, bus, sound, idle, log_path):
    """The reference window on the desktop display: its idle figures, as the states' yardstick."""
    home = os.path.join(folder, "reference-idle")
    os.makedirs(home, exist_ok=True)
    env = environment(display, home, bus, sound)
    with open(log_path, "w") as log:
        process = subprocess.Popen([reference], env=env, stdout=log, stderr=subprocess.PIPE, text=True,
                                   errors="replace", start_new_session=True, preexec_fn=pinned)
        frames = FrameWatch(process.stderr, log)
        try:
            deadline = time.monotonic() + 30
            while not has_visible_window(display, process.pid) and time.monotonic() < deadline:
                time.sleep(0.05)
            return {"reference window": idle_figures(process.pid, frames, idle, settle=SETTLE_SECONDS)}
        finally:
            stop(process)
            frames.join()
            shutil.rmtree(home, ignore_errors=True)
            shutil.rmtree(runtime_folder(home), ignore_errors=True)


BUSY_SOURCE = """/* A translation unit that keeps a compiler busy for a fraction of a second. */
#define F(n) static double f##n(double x) { for (int i = 0; i < 64; ++i) x = x * 1.0001 + (double)i / (n + 1); return x; }
#define G(n) F(n##0) F(n##1) F(n##2) F(n##3) F(n##4) F(n##5) F(n##6) F(n##7) F(n##8) F(n##9)
G(1) G(2) G(3) G(4) G(5) G(6) G(7) G(8) G(9)
double busy(double x) { return f10(x) + f21(x) + f32(x) + f43(x) + f54(x) + f65(x) + f76(x) + f87(x) + f98(x); }
"""


class BusyMachine:
    """A busy machine's load beside the measurements, on `cores`: a loop that starts a short
    program `rate` times a second, and a parallel build: one compiler loop per core."""

    def __init__(self, folder, cores, rate):
        self.processes = []
        source = os.path.join(folder, "busy.c")
        with open(source, "w") as text:
            text.write(BUSY_SOURCE)

        def on_cores():
            os.sched_setaffinity(0, cores)

        spawner = ("import subprocess, sys, time\n"
                   "period = 1.0 / float(sys.argv[1])\n"
                   "next_start = time.monotonic()\n"
                   "while True:\n"
                   "    subprocess.run(['/bin/true'])\n"
                   "    next_start += period\n"
                   "    time.sleep(max(0.0, next_start - time.monotonic()))\n")
        self.processes.append(subprocess.Popen([sys.executable, "-c", spawner, str(rate)], preexec_fn=on_cores,
                                               start_new_session=True))
        build = f"while :; do cc -O2 -c {source} -o /dev/null; done"
        for _ in cores:
            self.processes.append(subprocess.Popen(["sh", "-c", build], preexec_fn=on_cores, start_new_session=True,
                                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    def stop(self):
        for process in self.processes:
            stop(process)


def paired_ratios(references, others, key):
    """Each run's figure over the reference's figure of the same run, where both were taken."""
    bases = {r["run"]: r[key] for r in references if r[key]}
    return [r[key] / bases[r["run"]] for r in others if r["run"] in bases and r.get(key) is not None]


STATE_SETS = ("start", "idle", "session", "masking")


def slug(label):
    """A label as one file name."""
    return "".join(c if c.isalnum() or c in "-_" else "-" for c in label).strip("-") or "build"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--also", help="a second build, measured alternately with the first")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle", type=float, default=60.0)
    parser.add_argument("--states", help="comma-separated: " + ", ".join(STATE_SETS))
    parser.add_argument("--no-session", action="store_true")
    parser.add_argument("--session-tab")
    parser.add_argument("--session-only", action="store_true")
    parser.add_argument("--tabs", action="store_true")
    parser.add_argument("--tab", action="append", default=[])
    parser.add_argument("--busy", action="store_true")
    parser.add_argument("--spawn-rate", type=float, default=20.0)
    parser.add_argument("--cores")
    parser.add_argument("--busy-cores")
    parser.add_argument("--names", help="the builds' names in the tables, comma-separated")
    parser.add_argument("--json")
    args = parser.parse_args()
    if args.states:
        states = set(args.states.split(","))
        unknown = states - set(STATE_SETS)
        if unknown:
            sys.exit(f"unknown states: {', '.join(sorted(unknown))}")
    elif args.session_only:
        states = {"session"}
    else:
        states = {"start"} if args.no_session else {"start", "session"}
    builds = [args.build] + ([args.also] if args.also else [])
    if args.names:
        names = args.names.split(",")
        if len(names) != len(builds) or len(set(names)) < len(names):
            sys.exit("--names gives one distinct name per build")
    else:
        names = [os.path.basename(os.path.normpath(build)) or build for build in builds]
        if len(set(names)) < len(names):
            names = [os.path.normpath(build) for build in builds]
    programs = {name: os.path.join(build, "bin/dorv") for name, build in zip(names, builds)}
    reference = os.path.join(args.build, "benchmarks/dorv_reference_window")
    for program in list(programs.values()) + [reference]:
        if not os.access(program, os.X_OK):
            sys.exit(f"missing {program}")
    global CORES, RUNTIME_ROOT
    every = set(range(os.cpu_count() or 1))
    CORES = core_list(args.cores) if args.cores else None
    busy_cores = core_list(args.busy_cores) if args.busy_cores else (every - CORES if CORES else every)

    folder = tempfile.mkdtemp(prefix="dorv-desktop-figures-")
    memory = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    RUNTIME_ROOT = tempfile.mkdtemp(prefix="dorv-desktop-figures-run-", dir=memory)
    xvfb, display = start_xvfb()
    desktop = []
    bus, bus_pid = start_bus()
    sound_dir = os.path.join(folder, "sound")
    sound = subprocess.run(["scripts/test-sound-server.sh", sound_dir], capture_output=True, text=True)
    sound_server = sound.stdout.strip() if sound.returncode == 0 else ""
    busy = None
    results = {}
    idle_runs = []
    tabs = []
    try:
        templates = {}
        for name, dorv in programs.items():
            os.makedirs(os.path.join(folder, slug(name)), exist_ok=True)
            templates[name] = prepare_signed_in_home(dorv, os.path.join(folder, slug(name)), display, bus,
                                                     sound_server)
        if args.tabs:
            name = names[0]
            tabs = measure_tabs(programs[name], templates[name], folder, display, bus, sound_server, args.idle, args.tab)
        sessions = {}
        desktop_wanted = not args.tabs and bool(states & {"idle", "session", "masking"})
        if desktop_wanted:
            desktop_home = os.path.join(folder, "desktop")
            os.makedirs(desktop_home)
            session_display, desktop = start_desktop(desktop_home)
            if "session" in states:
                for name, dorv in programs.items():
                    try:
                        sessions[name] = prepare_session_home(dorv, templates[name], os.path.join(folder, slug(name)),
                                                              session_display, bus, sound_server)
                    except SystemExit as failure:
                        print(f"no session-running figures for {name}: {failure}", file=sys.stderr, flush=True)
        if args.busy:
            busy = BusyMachine(folder, busy_cores, args.spawn_rate)
        kinds = [] if args.tabs or "start" not in states else [("reference", reference, None, None)] + [
            kind for name in names for kind in ((f"{name}: first launch", programs[name], None, None),
                                                (f"{name}: signed in", programs[name], templates[name],
                                                 shows_main_view))]
        results = {kind[0]: [] for kind in kinds}
        for run in range(0 if args.tabs else args.runs):
            # The builds take turns going first.
            order = names if run % 2 == 0 else list(reversed(names))
            run_kinds = [kinds[0]] + sorted(kinds[1:], key=lambda kind: order.index(kind[0].split(": ")[0])) \
                if kinds else []
            for label, command, source, check in run_kinds:
                home = os.path.join(folder, f"home-{run}-{slug(label)}")
                if source:
                    shutil.copytree(source, home, symlinks=True)
                else:
                    os.makedirs(home)
                env = environment(display, home, bus, sound_server)
                if command != reference:
                    env = inspected(env)
                with open(home + ".log", "w") as log:
                    figures = measure([command], env, display, args.idle, log, check, drawn=bool(source))
                if figures:
                    results[label].append({**figures, "run": run})
                print(f"run {run + 1}/{args.runs} {label}: {figures}", file=sys.stderr, flush=True)
                shutil.rmtree(home, ignore_errors=True)
                shutil.rmtree(runtime_folder(home), ignore_errors=True)
            if not desktop_wanted:
                continue
            figures = {"run": run}
            figures.update(measure_reference_idle(reference, folder, session_display, bus, sound_server, args.idle,
                                                  os.path.join(folder, f"run-{run}-reference.log")))
            for name in order:
                dorv = programs[name]
                steps = []
                if "idle" in states:
                    steps.append(lambda: measure_idle(dorv, templates[name], folder, session_display, bus,
                                                      sound_server, args.idle, args.session_tab,
                                                      os.path.join(folder, f"run-{run}-{slug(name)}-idle.log")))
                if "session" in states and name in sessions:
                    steps.append(lambda: measure_session(dorv, sessions[name], session_display, bus, sound_server,
                                                         args.idle, args.session_tab,
                                                         os.path.join(folder, f"run-{run}-{slug(name)}-session.log")))
                if "masking" in states:
                    steps.append(lambda: measure_masking(dorv, templates[name], folder, session_display, bus,
                                                         sound_server, args.idle,
                                                         os.path.join(folder, f"run-{run}-{slug(name)}-masking.log")))
                for step in steps:
                    try:
                        taken = step()
                    except (SystemExit, Exception) as failure:
                        taken = {}
                        print(f"run {run + 1}/{args.runs} {name}: failed: {failure!r}", file=sys.stderr, flush=True)
                    figures.update({f"{name}: {state}": value for state, value in taken.items()})
                    print(f"run {run + 1}/{args.runs} {name}: {taken}", file=sys.stderr, flush=True)
            idle_runs.append(figures)
    finally:
        if busy:
            busy.stop()
        subprocess.run(["scripts/test-sound-server.sh", "stop", sound_dir])
        os.kill(bus_pid, signal.SIGTERM)
        for process in desktop + [xvfb]:
            process.terminate()
            process.wait()

    if args.tabs:
        print(f"\nIdle CPU per tab left open, per minute ({os.cpu_count()} cores)")
        print("| tab | CPU per idle minute (s) | load average |")
        print("|---|---|---|")
        for entry in tabs:
            if len(entry) < 3:
                print(f"| {entry[0]} | – | – |")
            else:
                print(f"| {entry[0]} | {entry[1]:.3f} | {entry[2]:.1f} |")
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(RUNTIME_ROOT, ignore_errors=True)
        return

    pinning = f"pinned to cores {args.cores}" if args.cores else f"{len(os.sched_getaffinity(0))} cores"
    load_note = (f"busy: a short program started {args.spawn_rate:g} times a second and a compiler loop per core "
                 f"on cores {','.join(map(str, sorted(busy_cores)))}; " if args.busy else "")

    def median(label, key):
        values = [r[key] for r in results.get(label, []) if r.get(key) is not None]
        return statistics.median(values) if values else None

    def cell(value, ratios):
        if value is None:
            return "–"
        if ratios:
            return f"{value:.3f} ({statistics.median(ratios):.2f}×, {min(ratios):.2f}–{max(ratios):.2f})"
        return f"{value:.3f}"

    rows = [("first window mapped (s)", "window"), ("first frame, empty (s)", "frame"),
            ("first frame with work (s)", "work"), ("Home fully drawn (s)", "home"), ("RSS after 10 s (MB)", "rss"),
            ("PSS after 10 s (MB)", "pss"), (f"CPU over {args.idle:g} s idle (s)", "cpu")]
    if results:
        loads = [r["load"] for kind in results.values() for r in kind]
        load_range = f"{min(loads):.1f}–{max(loads):.1f}" if loads else "–"
        print(f"\nDesktop figures: medians of {args.runs} runs each; in brackets the median of the "
              f"ratios to the reference taken in the same run, and their range ({load_note}load average "
              f"{load_range}, {pinning})")
        columns = [label for label in results if label != "reference"]
        print("| figure | reference | " + " | ".join(columns) + " |")
        print("|---|" + "---|" * (len(columns) + 1))
        for label, key in rows:
            base = median("reference", key)
            cells = [f"{base:.3f}" if base is not None else "–"]
            for column in columns:
                cells.append(cell(median(column, key), paired_ratios(results["reference"], results[column], key)))
            print(f"| {label} | " + " | ".join(cells) + " |")
    if idle_runs:
        labels = []
        for figures in idle_runs:
            labels.extend(label for label in figures if label != "run" and label not in labels)
        loads = [value["load"] for figures in idle_runs for label, value in figures.items() if label != "run"]
        print(f"\nIdle states: medians of {len(idle_runs)} runs, per minute, {args.idle:g} s each ({load_note}"
              f"load average {min(loads):.1f}–{max(loads):.1f}, {pinning})")
        print("| state | CPU (s) | wake-ups, all threads | wake-ups, main thread | frames drawn |")
        print("|---|---|---|---|---|")
        for label in labels:
            taken = [figures[label] for figures in idle_runs if label in figures]
            values = [statistics.median(value[key] for value in taken)
                      for key in ("cpu", "wakeups", "main_wakeups", "frames")]
            print(f"| {label} | {values[0]:.3f} | {values[1]:.0f} | {values[2]:.0f} | {values[3]:.1f} |")
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"starts": results, "idle": idle_runs, "busy": args.busy, "cores": args.cores,
                       "builds": dict(zip(names, builds))}, out, indent=1)
    shutil.rmtree(folder, ignore_errors=True)
    shutil.rmtree(RUNTIME_ROOT, ignore_errors=True)


if __name__ == "__main__":
    main()
