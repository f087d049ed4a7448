#!/usr/bin/env python3
# Drives one Klavora (inside its own D-Bus session, on the X display of pause_latency.sh): starts a
# whole-screen recording through the record shortcut and the selection view, then times each pause
# shortcut press until the tray label shows the new state. Usage: pause_latency_driver.py name program
# presses home
import os
import statistics
import subprocess
import sys
import time

name, program, presses, home = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
log_file = os.path.join(home, ".local", "state", "com.orvendel.klavora", "klavora.log")


def sh(*args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)


def wait_until(done, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if done():
            return True
        time.sleep(0.02)
    return False


def log_has(text):
    try:
        with open(log_file, encoding="utf-8", errors="replace") as f:
            return text in f.read()
    except OSError:
        return False


def tray_name(pid):
    names = sh("gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
               "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames").stdout
    want = "org.kde.StatusNotifierItem-%d-1" % pid
    return want if want in names else ""


def tray_label(tray):
    out = sh("gdbus", "call", "--session", "--dest", tray, "--object-path", "/StatusNotifierItem", "--method",
             "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "XAyatanaLabel").stdout
    a, b = out.find("'"), out.rfind("'")
    return out[a + 1:b] if 0 <= a < b else ""


out = open(os.path.join(home, "program.out"), "w")
proc = subprocess.Popen([program], stdout=out, stderr=subprocess.STDOUT)
try:
    if not wait_until(lambda: log_has("Klavora is in the tray"), 60):
        sys.exit("%s: the program did not start" % name)
    tray = ""
    if not wait_until(lambda: bool(tray_name(proc.pid)), 20):
        sys.exit("%s: no tray item" % name)
    tray = tray_name(proc.pid)

    # Record shortcut, then a click on the selection view's Record button (whole screen).
    sh("xdotool", "mousemove", "640", "400")
    sh("xdotool", "key", "ctrl+alt+r")
    overlay = lambda: sh("xdotool", "search", "--name", "^Select area$").returncode == 0
    if not wait_until(overlay, 20):
        sys.exit("%s: no selection overlay" % name)
    def click():
        sh("xdotool", "mousemove", "310", "27", "click", "1")
        return wait_until(lambda: not overlay(), 1.5)
    if not wait_until(click, 60):
        sys.exit("%s: the overlay stayed open" % name)
    if not wait_until(lambda: log_has("recording started"), 30):
        sys.exit("%s: the recording did not start" % name)
    if not wait_until(lambda: tray_label(tray).startswith("\u25CF 00:02"), 20):
        sys.exit("%s: the clock does not run" % name)

    times = {"pause": [], "resume": []}
    for i in range(presses):
        kind = "pause" if i % 2 == 0 else "resume"
        want = "\u23F8 " if kind == "pause" else "\u25CF "
        time.sleep(1.0)
        sh("xdotool", "key", "ctrl+alt+p")
        pressed = time.monotonic()
        shown = None
        while time.monotonic() - pressed < 20:
            if tray_label(tray).startswith(want):
                shown = time.monotonic()
                break
        ms = (shown - pressed) * 1000 if shown else float("inf")
        times[kind].append(ms)
        print("%s: %s %d: %.0f ms to the tray clock" % (name, kind, len(times[kind]), ms), flush=True)
    for kind, values in times.items():
        if values:
            print("%s: %s median %.0f ms, worst %.0f ms over %d presses"
                  % (name, kind, statistics.median(values), max(values), len(values)), flush=True)
    if tray_label(tray).startswith("\u23F8"):
        sh("xdotool", "key", "ctrl+alt+p")
    sh("xdotool", "key", "ctrl+alt+r")  # stop
    wait_until(lambda: log_has("recording saved"), 60)
finally:
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
