#!/usr/bin/env python3
# Drives the whole-program recording bench on one X display (see recording_bench.sh): in each run, Klavora
# records the whole screen through its record shortcut and selection view, and `ffmpeg -f x11grab ...
# -preset veryfast` records the same screen; the two take turns (Klavora first in odd runs), both pinned to
# the same CPUs. Measured for each:
#   cpu/s     CPU seconds per second of all its processes (Klavora: the main process and its web
#             processes) over the same steady stretch of the recording;
#   peak      the main process's peak resident memory (VmHWM; for ffmpeg, its rusage maximum);
#   after     Klavora's main-process resident memory 8 s after the recording was saved (its notice gone);
#   missed    frames the file lacks: its duration x 30 minus the video frames in it;
#   ms/frame  CPU milliseconds per frame the file holds (cpu/s over the file's frame rate): on a machine
#             too busy for either to keep every frame, the fair comparison of the work per frame.
# With SPLIT=1 in the environment, each Klavora run also prints where its CPU went over that stretch: per
# process (the main one, its web processes) and, within them, per thread name, and its log's lines about
# the encoder (steps to a faster setting, frames written and dropped).
# Usage: recording_bench_driver.py PROGRAM SIZE SECONDS RUNS CPUS WORKDIR
import glob
import json
import os
import statistics
import subprocess
import sys
import time

program, size, seconds, runs, cpus, work = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4]), \
    sys.argv[5], sys.argv[6]
width, height = (int(v) for v in size.split("x"))
scale = min(1.0, 1920.0 / max(width, height))
out_w, out_h = int(round(width * scale)) & ~1, int(round(height * scale)) & ~1
tick = os.sysconf("SC_CLK_TCK")
split = os.environ.get("SPLIT") == "1"
display = os.environ["DISPLAY"]


def sh(*args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)


def wait_until(done, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if done():
            return True
        time.sleep(0.02)
    return False


def children():
    out = {}
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat) as f:
                text = f.read()
        except OSError:
            continue
        fields = text[text.rfind(")") + 2:].split()
        out.setdefault(int(fields[1]), []).append(int(stat.split("/")[2]))
    return out


def tree(pid):
    kids, todo, seen = children(), [pid], []
    while todo:
        p = todo.pop()
        seen.append(p)
        todo.extend(kids.get(p, []))
    return seen


def cpu_seconds(pids):
    total = 0
    for p in pids:
        try:
            with open("/proc/%d/stat" % p) as f:
                text = f.read()
        except OSError:
            continue
        fields = text[text.rfind(")") + 2:].split()
        total += int(fields[11]) + int(fields[12])
    return total / tick


def stat_fields(path):
    with open(path) as f:
        text = f.read()
    return text[text.find("(") + 1:text.rfind(")")], text[text.rfind(")") + 2:].split()


def thread_ticks(pids):
    """(process name, pid, thread name) -> CPU ticks, for every thread of `pids`."""
    out = {}
    for p in pids:
        try:
            pname, _ = stat_fields("/proc/%d/stat" % p)
            with open("/proc/%d/cmdline" % p, "rb") as f:
                argv0 = f.read().split(b"\0")[0].decode(errors="replace")
            pname = os.path.basename(argv0) or pname
        except OSError:
            continue
        for task in glob.glob("/proc/%d/task/[0-9]*/stat" % p):
            try:
                tname, fields = stat_fields(task)
            except OSError:
                continue
            key = (pname, p, tname)
            out[key] = out.get(key, 0) + int(fields[11]) + int(fields[12])
    return out


def print_split(before, after, elapsed):
    per_process, per_thread = {}, {}
    for key, ticks in after.items():
        used = (ticks - before.get(key, 0)) / tick / elapsed
        pname, pid, tname = key
        per_process[(pname, pid)] = per_process.get((pname, pid), 0) + used
        per_thread[(pname, pid, tname)] = per_thread.get((pname, pid, tname), 0) + used
    for (pname, pid), used in sorted(per_process.items(), key=lambda kv: -kv[1]):
        if used < 0.002:
            continue
        threads = sorted(((t, u) for (pn, pp, t), u in per_thread.items() if pp == pid and u >= 0.002),
                         key=lambda tu: -tu[1])
        print("    %-22s %6.3f cpu/s: %s" % ("%s[%d]" % (pname, pid), used,
                                            ", ".join("%s %.3f" % tu for tu in threads)), flush=True)


def status_mib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) / 1024
    return 0.0


def probe(path):
    out = sh("ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
             "stream=nb_read_packets:format=duration", "-of", "default=noprint_wrappers=1", path).stdout
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    duration = float(values.get("duration", "0"))
    frames = int(values.get("nb_read_packets", "0"))
    expected = int(round(duration * 30))
    return duration, frames, max(0, expected - frames), expected, frames / duration if duration > 0 else 0


def klavora(run):
    home = os.path.join(work, "home")
    os.makedirs(os.path.join(home, "run"), mode=0o700, exist_ok=True)
    for old in glob.glob(os.path.join(home, "Videos", "Klavora", "*")):
        os.remove(old)
    log_file = os.path.join(home, ".local", "state", "com.orvendel.klavora", "klavora.log")
    if os.path.exists(log_file):
        os.remove(log_file)

    def log_has(text):
        try:
            with open(log_file, encoding="utf-8", errors="replace") as f:
                return text in f.read()
        except OSError:
            return False

    # A user past the first run: no welcome window over the recorded screen, and nothing sent off the
    # machine (usage figures, update checks) while the bench runs.
    data = os.path.join(home, ".local", "share", "com.orvendel.klavora")
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(data, "settings.json"), "w") as f:
        json.dump({"onboarded": True, "share_usage": False, "auto_update": False}, f)
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=os.path.join(home, "run"), KLAVORA_LOG="info")
    out = open(os.path.join(work, "klavora-%d.out" % run), "w")
    proc = subprocess.Popen(["taskset", "-c", cpus, program], stdout=out, stderr=subprocess.STDOUT, env=env)
    try:
        if not wait_until(lambda: log_has("Klavora is in the tray"), 60):
            sys.exit("the program did not start")
        time.sleep(3)  # its pages settle
        rss_before = status_mib(proc.pid, "VmRSS")
        sh("xdotool", "key", "ctrl+alt+r")
        overlay = lambda: sh("xdotool", "search", "--name", "^Select area$").stdout.split()
        if not wait_until(lambda: bool(overlay()), 20):
            sys.exit("no selection overlay")

        def choose_whole_screen():
            ids = overlay()
            if not ids:
                return True
            sh("xdotool", "windowfocus", "--sync", ids[0])
            sh("xdotool", "key", "Return")
            time.sleep(0.3)
            sh("xdotool", "key", "Return")
            return wait_until(lambda: not overlay(), 1.5)
        if not wait_until(choose_whole_screen, 60):
            sys.exit("the overlay stayed open")
        if not wait_until(lambda: log_has("recording started"), 30):
            sys.exit("the recording did not start")
        time.sleep(1)
        pids = tree(proc.pid)
        c0, t0 = cpu_seconds(pids), time.monotonic()
        split0 = thread_ticks(pids) if split else None
        time.sleep(seconds)
        pids = tree(proc.pid)
        c1, t1 = cpu_seconds(pids), time.monotonic()
        if split:
            print_split(split0, thread_ticks(pids), t1 - t0)
        sh("xdotool", "key", "ctrl+alt+r")
        if not wait_until(lambda: log_has("recording saved"), 120):
            sys.exit("the recording was not saved")
        time.sleep(8)  # the "saved" notice has come and gone
        rss_after = status_mib(proc.pid, "VmRSS")
        peak = status_mib(proc.pid, "VmHWM")
        if split:
            with open(log_file, encoding="utf-8", errors="replace") as f:
                for line in f:
                    if "encoder behind" in line or "segment written" in line:
                        print("    " + line.strip()[:300], flush=True)
        files = glob.glob(os.path.join(home, "Videos", "Klavora", "*.mp4"))
        if not files:
            sys.exit("no recording file")
        duration, frames, missed, expected, fps = probe(files[0])
        cpu = (c1 - c0) / (t1 - t0)
        return {"cpu": cpu, "peak": peak, "before": rss_before, "after": rss_after, "missed": missed,
                "expected": expected, "frames": frames, "ms_per_frame": 1000 * cpu / fps if fps else 0}
    finally:
        proc.terminate()
        try:
            proc.wait(15)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def ffmpeg(run):
    path = os.path.join(work, "ffmpeg.mp4")
    args = ["taskset", "-c", cpus, "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "x11grab",
            "-framerate", "30", "-video_size", size, "-i", display, "-t", str(seconds + 2)]
    if (out_w, out_h) != (width, height):
        args += ["-vf", "scale=%d:%d" % (out_w, out_h)]  # the same frame size as Klavora's recording
    args += ["-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-pix_fmt", "yuv420p", "-fps_mode", "passthrough",
             path]
    proc = subprocess.Popen(args)
    time.sleep(1)
    c0, t0 = cpu_seconds([proc.pid]), time.monotonic()
    time.sleep(seconds)
    c1, t1 = cpu_seconds([proc.pid]), time.monotonic()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = status
    if status != 0:
        sys.exit("ffmpeg failed")
    duration, frames, missed, expected, fps = probe(path)
    os.remove(path)
    cpu = (c1 - c0) / (t1 - t0)
    return {"cpu": cpu, "peak": usage.ru_maxrss / 1024, "missed": missed, "expected": expected, "frames": frames,
            "ms_per_frame": 1000 * cpu / fps if fps else 0}


ours, theirs = [], []
for run in range(1, runs + 1):
    if run % 2:
        ours.append(klavora(run))
        theirs.append(ffmpeg(run))
    else:
        theirs.append(ffmpeg(run))
        ours.append(klavora(run))
    o, t = ours[-1], theirs[-1]
    print("%s run %d: klavora %.3f cpu/s, %.1f ms/frame, peak %.0f MiB, %.0f -> %.0f MiB after, missed %d/%d | "
          "ffmpeg %.3f cpu/s, %.1f ms/frame, peak %.0f MiB, missed %d/%d"
          % (size, run, o["cpu"], o["ms_per_frame"], o["peak"], o["before"], o["after"], o["missed"], o["expected"],
             t["cpu"], t["ms_per_frame"], t["peak"], t["missed"], t["expected"]), flush=True)

med = lambda rows, key: statistics.median(r[key] for r in rows)
pairs = lambda key: statistics.median(o[key] / t[key] for o, t in zip(ours, theirs) if t[key] > 0)
print("%s -> %dx%d, %g s, %d alternated runs, CPUs %s; medians:" % (size, out_w, out_h, seconds, runs, cpus))
print("  klavora: %.1f ms/frame," % med(ours, "ms_per_frame"), end=" ")
print("%.3f cpu/s, main peak %.0f MiB, main %.0f MiB before, %.0f after (%+.0f), missed %s of %s"
      % (med(ours, "cpu"), med(ours, "peak"), med(ours, "before"), med(ours, "after"),
         statistics.median(o["after"] - o["before"] for o in ours), med(ours, "missed"), med(ours, "expected")))
print("  ffmpeg:  %.1f ms/frame," % med(theirs, "ms_per_frame"), end=" ")
print("%.3f cpu/s, peak %.0f MiB, missed %s of %s"
      % (med(theirs, "cpu"), med(theirs, "peak"), med(theirs, "missed"), med(theirs, "expected")))
print("  klavora / ffmpeg: cpu %.2fx, cpu per frame %.2fx, peak memory %.2fx (medians of the runs' ratios)"
      % (pairs("cpu"), pairs("ms_per_frame"), pairs("peak")))
