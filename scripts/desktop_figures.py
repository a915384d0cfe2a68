#!/usr/bin/python3
"""The desktop figure set: the reference Qt Quick program (one window, one text) and Dorv, each
started alternately RUNS times on an Xvfb display of its own with a fresh home: Dorv on its first
launch and signed in from a prepared store. Each start reports the time to its first mapped
window, to its first frame and to its first frame with work (Qt Quick's render loop says when it
has rendered a frame; the first one is empty in every program, the first one its renderer drew
is the first with the window's content), RSS and PSS after 10 s and the CPU time used over the
idle minute that follows. The signed-in start must show the main view. Then, on a display with
a window manager and a tray, each run starts Dorv signed in with a session running (started
once from the quick tile: 5 apps and 20 websites, two hours; each start takes it up again) and
gives the CPU time and the frames drawn per idle minute with the window on Home, on another tab
and closed (the tray icon alone). The session runs in the home it was prepared in, put back as it
was before each start, and a start whose session does not block its apps and every one of its
websites (by its log, its screen and the simulated system's hosts file) fails. Prints the medians,
with each figure's ratios to the reference taken in the same run, and the load average. Figures
only, never a test.

CPU time is read from one clock: the process's own CPU-time clock (the scheduler's count, to the
nanosecond, of every thread it ever ran, ended ones included).

"--tabs" instead starts Dorv signed in once and opens each tab of its main view in turn, through
the program's window inspector and synthetic clicks, and gives the CPU time each tab left open
uses over the idle time (the load average is printed with it: the figure depends on the machine).

"--tab TITLE" (repeated as needed) measures only the tabs named.

"--no-session" leaves the session-running case out, "--session-only" takes it alone;
"--session-tab TITLE" names the other tab (the second one by default).

Usage: desktop_figures.py BUILD_DIR [--runs N] [--idle SECONDS] [--no-session | --session-only]
                          [--session-tab TITLE]
                          [--tabs [--tab TITLE ...]]
"""

import argparse
import base64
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


def measure(command, env, display, idle, log, check=None):
    """One start: its first window, first frame and first frame with work, its memory after the
    settling time and its CPU time over the idle time. `check`, given the inspector's socket,
    says what is wrong with what the program shows once measured (None when right)."""
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=log, stderr=subprocess.PIPE, text=True,
                               errors="replace", start_new_session=True)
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
                "work": since_start(frames.first_work), "rss": rss / 1024, "pss": pss / 1024, "cpu": cpu,
                "load": load}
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


def measure_session(dorv, session, display, bus, sound, idle, tab, log_path):
    """Dorv signed in, taking up the running session in its prepared home (put back as it was
    prepared, at the same path) with its apps and websites blocked: the CPU time and the frames
    drawn per idle minute on Home, on another tab and with the window closed."""
    home, prepared = session
    shutil.rmtree(home, ignore_errors=True)
    shutil.rmtree(runtime_folder(home), ignore_errors=True)
    shutil.copytree(prepared, home, symlinks=True)
    env = session_environment(display, home, bus, sound)
    figures = {}
    with open(log_path, "w") as log:
        process = subprocess.Popen([dorv], env=env, stdout=log, stderr=subprocess.PIPE, text=True,
                                   errors="replace", start_new_session=True)
        frames = FrameWatch(process.stderr, log)
        driver = Driver(display, env["DORV_INSPECT_SOCKET"], process)

        def idle_figures(state):
            driver.move_away()
            time.sleep(5)
            start, before = time.monotonic(), cpu_seconds(process.pid)
            time.sleep(idle)
            end, cpu = time.monotonic(), cpu_seconds(process.pid) - before
            figures[state] = {"cpu": cpu * 60.0 / idle, "frames": frames.frames_between(start, end) * 60.0 / idle}

        try:
            pressed = answer_helper_alert(driver)
            if pressed:
                print(f"the restarted session asked again; answered {', '.join(pressed)}", file=sys.stderr, flush=True)
            check_blocking(home, log_path, env["DORV_INSPECT_SOCKET"])
            figures["load"] = os.getloadavg()[0]
            idle_figures("Home")
            tabs = shown_tabs(env["DORV_INSPECT_SOCKET"])
            other = dict(tabs).get(tab) if tab else (tabs[1][1] if len(tabs) > 1 else None)
            if other is None:
                sys.exit(f"no tab {tab or 'besides Home'} to open")
            driver.xdotool("mousemove", "--sync", str(round(other[0])), str(round(other[1])), "click", "1")
            driver.wait("another tab", lambda tree: not visible_named(tree, "macHome"))
            idle_figures("another tab")
            windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(process.pid), "--name", "^Dorv$"],
                                     env={**os.environ, "DISPLAY": display}, capture_output=True, text=True).stdout.split()
            for window in windows[:1]:
                driver.xdotool("windowactivate", "--sync", window)
                driver.xdotool("key", "alt+F4")
            driver.wait("the window closed", lambda tree: tree and not any(
                window.get("visible") and window.get("objectName") == "main" for window in tree.get("windows", [])))
            idle_figures("window closed")
            if process.poll() is not None:
                sys.exit("the program ended when its window closed")
            check_blocking(home, log_path, env["DORV_INSPECT_SOCKET"], timeout=0)
        finally:
            stop(process)
            frames.join()
    shutil.rmtree(runtime_folder(home), ignore_errors=True)
    return figures


def paired_ratios(references, others, key):
    """Each run's figure over the reference's figure of the same run, where both were taken."""
    bases = {r["run"]: r[key] for r in references if r[key]}
    return [r[key] / bases[r["run"]] for r in others if r["run"] in bases and r[key] is not None]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle", type=float, default=60.0)
    parser.add_argument("--no-session", action="store_true")
    parser.add_argument("--session-tab")
    parser.add_argument("--session-only", action="store_true")
    parser.add_argument("--tabs", action="store_true")
    parser.add_argument("--tab", action="append", default=[])
    args = parser.parse_args()
    dorv = os.path.join(args.build, "bin/dorv")
    reference = os.path.join(args.build, "benchmarks/dorv_reference_window")
    for program in (dorv, reference):
        if not os.access(program, os.X_OK):
            sys.exit(f"missing {program}")

    folder = tempfile.mkdtemp(prefix="dorv-desktop-figures-")
    global RUNTIME_ROOT
    memory = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    RUNTIME_ROOT = tempfile.mkdtemp(prefix="dorv-desktop-figures-run-", dir=memory)
    xvfb, display = start_xvfb()
    desktop = []
    bus, bus_pid = start_bus()
    sound_dir = os.path.join(folder, "sound")
    sound = subprocess.run(["scripts/test-sound-server.sh", sound_dir], capture_output=True, text=True)
    sound_server = sound.stdout.strip() if sound.returncode == 0 else ""
    sessions = []
    try:
        template = prepare_signed_in_home(dorv, folder, display, bus, sound_server)
        if args.tabs:
            tabs = measure_tabs(dorv, template, folder, display, bus, sound_server, args.idle, args.tab)
        session = None
        if not args.tabs and not args.no_session:
            desktop_home = os.path.join(folder, "desktop")
            os.makedirs(desktop_home)
            session_display, desktop = start_desktop(desktop_home)
            try:
                session = prepare_session_home(dorv, template, folder, session_display, bus, sound_server)
            except SystemExit as failure:
                print(f"no session-running figures: {failure}", file=sys.stderr, flush=True)
        kinds = [] if args.tabs or args.session_only else [("reference", [reference], None, None),
                                                           ("first launch", [dorv], None, None),
                 ("signed in", [dorv], template, shows_main_view)]
        results = {name: [] for name, _, _, _ in kinds}
        tabs = tabs if args.tabs else []
        for run in range(args.runs):
            for name, command, source, check in kinds:
                home = os.path.join(folder, f"home-{run}-{name.replace(' ', '-')}")
                if source:
                    shutil.copytree(source, home, symlinks=True)
                else:
                    os.makedirs(home)
                env = environment(display, home, bus, sound_server)
                if command[0] == dorv:
                    env = inspected(env)
                with open(home + ".log", "w") as log:
                    figures = measure(command, env, display, args.idle, log, check)
                if figures:
                    results[name].append({**figures, "run": run})
                print(f"run {run + 1}/{args.runs} {name}: {figures}", file=sys.stderr, flush=True)
                shutil.rmtree(home, ignore_errors=True)
                shutil.rmtree(runtime_folder(home), ignore_errors=True)
            if session:
                try:
                    figures = measure_session(dorv, session, session_display, bus, sound_server, args.idle,
                                              args.session_tab, os.path.join(folder, f"home-{run}-session.log"))
                    sessions.append(figures)
                except SystemExit as failure:
                    figures = f"failed: {failure}"
                print(f"run {run + 1}/{args.runs} session running: {figures}", file=sys.stderr, flush=True)
    finally:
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

    def median(name, key):
        values = [r[key] for r in results.get(name, []) if r[key] is not None]
        return statistics.median(values) if values else None

    rows = [("first window mapped (s)", "window"), ("first frame, empty (s)", "frame"),
            ("first frame with work (s)", "work"), ("RSS after 10 s (MB)", "rss"),
            ("PSS after 10 s (MB)", "pss"), (f"CPU over {args.idle:g} s idle (s)", "cpu")]
    if results:
        loads = [r["load"] for kind in results.values() for r in kind]
        load_range = f"{min(loads):.1f}–{max(loads):.1f}" if loads else "–"
        print(f"\nDesktop figures: medians of {args.runs} runs each; in brackets the median of the "
              f"ratios to the reference taken in the same run, and their range (load average {load_range}, "
              f"{len(os.sched_getaffinity(0))} cores)")
        print("| figure | reference | Dorv, first launch | Dorv, signed in |")
        print("|---|---|---|---|")
        for label, key in rows:
            base = median("reference", key)
            cells = [f"{base:.3f}" if base is not None else "–"]
            for name in ("first launch", "signed in"):
                value = median(name, key)
                ratios = paired_ratios(results["reference"], results[name], key)
                if value is None:
                    cells.append("–")
                elif ratios:
                    cells.append(f"{value:.3f} ({statistics.median(ratios):.2f}×, "
                                 f"{min(ratios):.2f}–{max(ratios):.2f})")
                else:
                    cells.append(f"{value:.3f}")
            print(f"| {label} | " + " | ".join(cells) + " |")
    if sessions:
        reference_cpu = median("reference", "cpu")
        reference_per_minute = reference_cpu * 60.0 / args.idle if reference_cpu is not None else None
        loads = [figures["load"] for figures in sessions]
        print(f"\nSession running (quick tile, {len(BENCH_APPS)} apps and {len(BENCH_SITES)} websites blocked, two "
              f"hours): medians of {len(sessions)} runs, per idle minute (load average {min(loads):.1f}–"
              f"{max(loads):.1f}, {len(os.sched_getaffinity(0))} cores)")
        print("| state | CPU (s) | frames drawn | reference window's CPU (s) |")
        print("|---|---|---|---|")
        for state in SESSION_STATES:
            cpu = statistics.median(figures[state]["cpu"] for figures in sessions)
            drawn = statistics.median(figures[state]["frames"] for figures in sessions)
            base = f"{reference_per_minute:.3f}" if reference_per_minute is not None else "–"
            print(f"| {state} | {cpu:.3f} | {drawn:.1f} | {base} |")
    shutil.rmtree(folder, ignore_errors=True)
    shutil.rmtree(RUNTIME_ROOT, ignore_errors=True)


if __name__ == "__main__":
    main()
