#!/usr/bin/python3
"""The desktop figure set: the reference Qt Quick program (one window, one text) and Dorv, each
started alternately RUNS times on an Xvfb display of its own with a fresh home: Dorv on its first
launch and signed in from a prepared store. Each start reports the time to its first mapped
window and to its first frame drawn (Qt Quick's render loop says when it has rendered one), RSS
and PSS after 10 s and the CPU time used over the idle minute that follows. Prints
the medians and their ratios to the reference in one table. Figures only, never a test.

"--tabs" instead starts Dorv signed in once and opens each tab of its main view in turn, through
the program's window inspector and synthetic clicks, and gives the CPU time each tab left open
uses over the idle time (the load average is printed with it: the figure depends on the machine).

"--tab TITLE" (repeated as needed) measures only the tabs named.

Usage: desktop_figures.py BUILD_DIR [--runs N] [--idle SECONDS] [--tabs [--tab TITLE ...]]
"""

import argparse
import base64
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
    # The render loop's timing lines mark the first frame; a program at rest renders none.
    env.update(HOME=home, XDG_RUNTIME_DIR=runtime, DISPLAY=display, QT_QPA_PLATFORM="xcb",
               DBUS_SESSION_BUS_ADDRESS=bus, QT_LOGGING_RULES="qt.scenegraph.time.renderloop=true")
    if sound:
        env["PULSE_SERVER"] = sound
    return env


def runtime_folder(home):
    if RUNTIME_ROOT:
        return os.path.join(RUNTIME_ROOT, os.path.basename(home))
    return os.path.join(home, ".runtime")


def ticks(stat_path):
    """utime + stime of a /proc stat file, in clock ticks."""
    with open(stat_path) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def cpu_seconds(pid):
    """The CPU time the process has run: its live threads to the nanosecond (the clock-tick counts
    of /proc/PID/stat charge a whole tick to a thread that wakes on it, and overstate a program
    that wakes briefly once a second several times over), and the threads that have ended by
    the process's tick count less its live threads'."""
    live_ns = 0
    live_ticks = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as schedstat:
                ns = int(schedstat.read().split()[0])
            live_ticks += ticks(f"/proc/{pid}/task/{task}/stat")
            live_ns += ns
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended meanwhile: the process's count below holds it
    ended_ticks = max(0, ticks(f"/proc/{pid}/stat") - live_ticks)
    return live_ns / 1e9 + ended_ticks / os.sysconf("SC_CLK_TCK")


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


def watch_first_frame(stream, log, seen):
    """Copies the program's standard error into the log, noting when the first frame was drawn."""
    for line in stream:
        if "first_frame" not in seen and "frame rendered" in line.lower():
            seen["first_frame"] = time.monotonic()
        log.write(line)
    stream.close()


def measure(command, env, display, idle, log):
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=log, stderr=subprocess.PIPE, text=True,
                               errors="replace", start_new_session=True)
    seen = {}
    reader = threading.Thread(target=watch_first_frame, args=(process.stderr, log, seen), daemon=True)
    reader.start()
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
        before = cpu_seconds(process.pid)
        time.sleep(idle)
        cpu = cpu_seconds(process.pid) - before
        first_frame = seen["first_frame"] - started if "first_frame" in seen else None
        return {"window": first_window, "frame": first_frame, "rss": rss / 1024, "pss": pss / 1024, "cpu": cpu}
    finally:
        stop(process)
        reader.join(5)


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
        measure([dorv], environment(display, home, bus, sound), display, 5, log)
    shutil.rmtree(runtime_folder(home), ignore_errors=True)
    for cache in cache_folders(home):
        shutil.rmtree(cache, ignore_errors=True)
    with open(os.path.join(home, ".config/dorv/preferences.json")) as preferences:
        stored = json.load(preferences)
    if "currentUser" not in stored:
        sys.exit("the prepared home is not signed in: its preferences have no currentUser")
    return home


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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle", type=float, default=60.0)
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
    bus, bus_pid = start_bus()
    sound_dir = os.path.join(folder, "sound")
    sound = subprocess.run(["scripts/test-sound-server.sh", sound_dir], capture_output=True, text=True)
    sound_server = sound.stdout.strip() if sound.returncode == 0 else ""
    try:
        template = prepare_signed_in_home(dorv, folder, display, bus, sound_server)
        if args.tabs:
            tabs = measure_tabs(dorv, template, folder, display, bus, sound_server, args.idle, args.tab)
        kinds = [] if args.tabs else [("reference", [reference], None), ("first launch", [dorv], None),
                 ("signed in", [dorv], template)]
        results = {name: [] for name, _, _ in kinds}
        tabs = tabs if args.tabs else []
        for run in range(args.runs):
            for name, command, source in kinds:
                home = os.path.join(folder, f"home-{run}-{name.replace(' ', '-')}")
                if source:
                    shutil.copytree(source, home, symlinks=True)
                else:
                    os.makedirs(home)
                with open(home + ".log", "w") as log:
                    figures = measure(command, environment(display, home, bus, sound_server), display, args.idle, log)
                if figures:
                    results[name].append(figures)
                print(f"run {run + 1}/{args.runs} {name}: {figures}", file=sys.stderr, flush=True)
                shutil.rmtree(home, ignore_errors=True)
                shutil.rmtree(runtime_folder(home), ignore_errors=True)
    finally:
        subprocess.run(["scripts/test-sound-server.sh", "stop", sound_dir])
        os.kill(bus_pid, signal.SIGTERM)
        xvfb.terminate()
        xvfb.wait()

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
        values = [r[key] for r in results[name] if r[key] is not None]
        return statistics.median(values) if values else None

    rows = [("first window mapped (s)", "window"), ("first frame drawn (s)", "frame"), ("RSS after 10 s (MB)", "rss"),
            ("PSS after 10 s (MB)", "pss"), (f"CPU over {args.idle:g} s idle (s)", "cpu")]
    print(f"\nDesktop figures: medians of {args.runs} runs each, ratios to the reference")
    print("| figure | reference | Dorv, first launch | Dorv, signed in |")
    print("|---|---|---|---|")
    for label, key in rows:
        base = median("reference", key)
        cells = [f"{base:.3f}" if base is not None else "–"]
        for name in ("first launch", "signed in"):
            value = median(name, key)
            if value is None:
                cells.append("–")
            elif base:
                cells.append(f"{value:.3f} ({value / base:.2f}×)")
            else:
                cells.append(f"{value:.3f}")
        print(f"| {label} | " + " | ".join(cells) + " |")
    shutil.rmtree(folder, ignore_errors=True)
    shutil.rmtree(RUNTIME_ROOT, ignore_errors=True)


if __name__ == "__main__":
    main()
