#!/usr/bin/env python3
"""Idle and popover costs of the whole program (bench/idle_popover.sh runs this under Xvfb and a session bus).

For each program given (name=path; the first is the baseline) and each library (both signed in to the
fake service; empty: no captures and nothing shared; full: 50 shared captures with thumbnails, and 25
captures shared from elsewhere listed by the service), runs interleaved rounds of:
  start the program pinned to two cores (taskset -c 0,1) in a fresh HOME, wait for its popover page;
  open the popover (the single-instance socket's "toggle", as a second launch does): CPU of the open
  (all its processes, 4 s from the request), time until the screen's pixels settle (last change after
  the request), PSS of all its processes with the popover open against just before;
  close it, let it rest 5 s, open it again (the same figures for a later opening, once the first one has
  fetched the shared captures), close it, rest, then idle CPU over the idle period (default 60 s) and
  idle PSS.
Prints every run and the medians per program and library. The measuring runs on the other cores.
CPU is read from a control group made for each run where the machine allows it (nanoseconds, every
process and thread of the program, ended ones included; idle figures are a few hundredths of a CPU-second,
so clock ticks alone would be too coarse to compare them), else from the processes' clock ticks.
"""
import argparse
import ctypes
import ctypes.util
import hashlib
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

CLK = os.sysconf("SC_CLK_TCK")
IDENT = "com.orvendel.klavora"


# ---- processes -------------------------------------------------------------------------------------

def children_map():
    kids = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        kids.setdefault(ppid, []).append(int(d))
    return kids


def tree(root):
    kids = children_map()
    out, todo = [], [root]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def tick_cpu_seconds(root):
    """CPU time of the program and every process below it, with the reaped children's time, in clock
    ticks (0.01 s each, so a reading can be up to a tick short for every process)."""
    total = 0
    for p in tree(root):
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += int(fields[11]) + int(fields[12]) + int(fields[13]) + int(fields[14])
    return total / CLK


class CpuMeter:
    """CPU time of one program and everything it starts. Exact where this machine lets the bench make a
    control group of its own (cgroup v1 "cpuacct", or a writable cgroup v2 with the cpu controller): the
    group's counter is in nanoseconds and keeps the time of threads and processes that already ended.
    Elsewhere it falls back to the processes' clock ticks, which are coarse for idle figures."""

    def __init__(self, work):
        self.dir = None
        self.counter = None
        for base, counter in (("/sys/fs/cgroup/cpuacct", "cpuacct.usage"), ("/sys/fs/cgroup", "cpu.stat"),
                              ("/sys/fs/cgroup/unified", "cpu.stat")):
            d = os.path.join(base, f"klavora-bench-{os.getpid()}-{os.path.basename(work)}")
            try:
                os.mkdir(d)
            except OSError:
                continue
            if os.path.exists(os.path.join(d, counter)) and os.access(os.path.join(d, "cgroup.procs"), os.W_OK):
                self.dir, self.counter = d, counter
                break
            os.rmdir(d)
        self.kind = "exact (control group)" if self.dir else "clock ticks (0.01 s)"

    def enter(self):
        """Moves the calling process into the group: given as the program's preexec_fn."""
        if self.dir:
            with open(os.path.join(self.dir, "cgroup.procs"), "w") as f:
                f.write("0")

    def seconds(self, root):
        if not self.dir:
            return tick_cpu_seconds(root)
        with open(os.path.join(self.dir, self.counter)) as f:
            text = f.read()
        if self.counter == "cpuacct.usage":
            return int(text) / 1e9
        usage = dict(line.split() for line in text.splitlines())
        return int(usage["usage_usec"]) / 1e6

    def close(self):
        if self.dir:
            for _ in range(50):
                try:
                    os.rmdir(self.dir)
                    return
                except OSError:
                    time.sleep(0.1)  # the last processes are still leaving


def memory_mb(root):
    """PSS and private (USS) memory of the program and every process below it, MB. PSS shares the
    libraries with every other process that maps them, so on a busy machine the private part is the
    steadier measure of what opening the popover adds."""
    pss = private = 0
    for p in tree(root):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
                    elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                        private += int(line.split()[1])
        except OSError:
            pass
    return pss / 1024, private / 1024


def names(root):
    out = []
    for p in tree(root):
        try:
            with open(f"/proc/{p}/comm") as f:
                out.append(f.read().strip())
        except OSError:
            pass
    return out


# ---- the screen ------------------------------------------------------------------------------------

class Screen:
    def __init__(self):
        x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.c_void_p
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XDestroyImage = None
        x.XDisplayWidth.argtypes = x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x = x
        self.dpy = x.XOpenDisplay(None)
        if not self.dpy:
            raise SystemExit("cannot open the display")
        self.root = x.XDefaultRootWindow(self.dpy)
        self.w = x.XDisplayWidth(self.dpy, 0)
        self.h = x.XDisplayHeight(self.dpy, 0)
        # The pointer rests in a corner, away from the popover (as at the tray icon): no hover, no tooltip,
        # no overlay scrollbar fading in and out while the pixels are watched.
        x.XWarpPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                   ctypes.c_uint, ctypes.c_uint, ctypes.c_int, ctypes.c_int]
        x.XWarpPointer(self.dpy, 0, self.root, 0, 0, 0, 0, self.w - 2, self.h - 2)
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XFlush(self.dpy)

    def digest(self):
        class XImage(ctypes.Structure):
            _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                        ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                        ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                        ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                        ("bits_per_pixel", ctypes.c_int)]
        img = self.x.XGetImage(self.dpy, self.root, 0, 0, self.w, self.h, 0xFFFFFFFF, 2)  # ZPixmap
        im = XImage.from_address(img)
        data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
        # XDestroyImage is a macro: free the data and the structure through libc.
        libc = ctypes.CDLL(None)
        libc.free(ctypes.c_void_p(im.data))
        libc.free(ctypes.c_void_p(img))
        return hashlib.blake2b(data, digest_size=16).digest()


# ---- one run ---------------------------------------------------------------------------------------

def make_home(base, library, service_url):
    home = tempfile.mkdtemp(prefix="home-", dir=base)
    run = os.path.join(home, "run")
    os.makedirs(run, mode=0o700)
    data = os.path.join(home, ".local/share", IDENT)
    thumbs = os.path.join(data, "thumbs")
    videos = os.path.join(home, "Videos/Klavora")
    pictures = os.path.join(home, "Pictures/Klavora")
    for d in (thumbs, videos, pictures):
        os.makedirs(d, exist_ok=True)
    # Both libraries belong to an account signed in to the fake service (the same background work:
    # heartbeat, views poll); the empty one's account has nothing shared either.
    settings = {"onboarded": True, "share_usage": False, "auto_update": False, "sounds": False,
                "service_url": service_url}
    with open(os.path.join(data, "account.json"), "w") as f:
        json.dump({"access_token": "bench-" + library, "refresh_token": None, "id_token": None,
                   "expires_at_ms": 4_000_000_000_000, "sub": "bench", "email": "bench@example.com",
                   "name": "Bench"}, f)
    os.chmod(os.path.join(data, "account.json"), 0o600)
    if library == "full":
        items = []
        for i in range(50):
            video = i % 2 == 0
            created = 1_700_000_030_000 + i * 60_000
            ident = ("v" if video else "i") + format(created, "x")
            folder = videos if video else pictures
            name = f"{'Recording' if video else 'Screenshot'} {i:02d}.{'mp4' if video else 'png'}"
            path = os.path.join(folder, name)
            shutil.copyfile(ASSETS["video" if video else "image"], path)
            thumb = os.path.join(thumbs, ident + ".jpg")
            shutil.copyfile(ASSETS["thumb"], thumb)
            items.append({"id": ident, "kind": "video" if video else "image", "path": path, "file_name": name,
                          "created_at_ms": created, "duration_secs": 42.0 if video else None,
                          "bytes": os.path.getsize(path), "width": 1920, "height": 1080,
                          # Signed in, every capture has its link already: no upload backlog runs at start.
                          "share_url": f"{service_url}/b/local{i}",
                          "expires_at_ms": 4_000_000_000_000 if i % 6 == 0 else None,
                          "brand_id": "b1" if i % 4 else "b2", "uploaded_at_ms": None, "on_disk": True,
                          "thumb": thumb, "title_suggestion": None})
        items.reverse()  # newest first
        with open(os.path.join(data, "captures.json"), "w") as f:
            json.dump(items, f)
        os.chmod(os.path.join(data, "captures.json"), 0o600)
    with open(os.path.join(data, "settings.json"), "w") as f:
        json.dump(settings, f)
    return home, run


def toggle(run_dir):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(5)
    s.connect(os.path.join(run_dir, IDENT + ".sock"))
    s.sendall(b"toggle\n")
    try:
        s.recv(64)
    finally:
        s.close()


def wait_for(pred, timeout, what):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return
        time.sleep(0.05)
    raise RuntimeError("timed out waiting for " + what)


def settle_after(screen, start, window):
    """Seconds from `start` to the last change of the screen seen within `window` seconds."""
    last, last_change = screen.digest(), None
    while time.monotonic() - start < window:
        d = screen.digest()
        if d != last:
            last, last_change = d, time.monotonic()
        time.sleep(0.01)
    return None if last_change is None else last_change - start


def one_run(exe, library, args, service_url, screen):
    meter = CpuMeter(args.work)
    try:
        return measured_run(exe, library, args, service_url, screen, meter)
    finally:
        meter.close()


def measured_run(exe, library, args, service_url, screen, meter):
    cpu_seconds = meter.seconds
    home, run = make_home(args.work, library, service_url)
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=run, XDG_CONFIG_HOME=home + "/.config",
               XDG_DATA_HOME=home + "/.local/share", XDG_CACHE_HOME=home + "/.cache",
               XDG_STATE_HOME=home + "/.local/state", KLAVORA_LOG="info,klavora_shell=debug", NO_COLOR="1")
    log = open(os.path.join(home, "out.log"), "w")
    proc = subprocess.Popen(["taskset", "-c", "0,1", exe], env=env, stdout=log, stderr=subprocess.STDOUT,
                            preexec_fn=meter.enter)
    try:
        def loaded():
            if proc.poll() is not None:
                raise RuntimeError("the program ended early: " + open(log.name).read()[-2000:])
            return "page loaded label=tray" in open(log.name).read()
        wait_for(loaded, 60, "the popover page")
        wait_for(lambda: os.path.exists(os.path.join(run, IDENT + ".sock")), 10, "the instance socket")
        time.sleep(args.rest)
        pss_before, uss_before = memory_mb(proc.pid)
        cpu0 = cpu_seconds(proc.pid)
        t0 = time.monotonic()
        toggle(run)
        settle = settle_after(screen, t0, args.open_window)
        open_cpu = cpu_seconds(proc.pid) - cpu0
        pss_open, uss_open = memory_mb(proc.pid)
        toggle(run)  # close
        time.sleep(args.rest)
        # A later opening, once the first one has fetched the shared captures (the usual case).
        cpu0 = cpu_seconds(proc.pid)
        t0 = time.monotonic()
        toggle(run)
        settle2 = settle_after(screen, t0, args.open_window)
        open2_cpu = cpu_seconds(proc.pid) - cpu0
        pss_open2, uss_open2 = memory_mb(proc.pid)
        toggle(run)
        time.sleep(args.rest)
        pss_idle, uss_idle = memory_mb(proc.pid)
        cpu1 = cpu_seconds(proc.pid)
        time.sleep(args.idle)
        idle = (cpu_seconds(proc.pid) - cpu1) * 60.0 / args.idle
        result = {"open_cpu": open_cpu, "settle": settle, "pss_before": pss_before, "pss_open": pss_open,
                  "pss_more": pss_open - pss_before, "pss_idle": pss_idle, "uss_idle": uss_idle,
                  "uss_more": uss_open - uss_before, "idle_cpu_min": idle, "open2_cpu": open2_cpu,
                  "settle2": settle2, "uss_more2": uss_open2 - uss_before,
                  "procs": len(tree(proc.pid)), "meter": meter.kind}
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            for p in reversed(tree(proc.pid)):
                try:
                    os.kill(p, 9)
                except OSError:
                    pass
            proc.wait()
        log.close()
        shutil.rmtree(home, ignore_errors=True)
    return result


ASSETS = {}


def make_assets(work):
    img = os.path.join(work, "shot.png")
    thumb = os.path.join(work, "thumb.jpg")
    subprocess.run(["convert", "-size", "1920x1080", "plasma:fractal", img], check=True)
    subprocess.run(["convert", img, "-resize", "640x360", thumb], check=True)
    video = os.path.join(work, "clip.mp4")
    with open(video, "wb") as f:
        f.write(os.urandom(256 * 1024))  # only its presence is looked at: the thumbnail exists
    ASSETS.update(image=img, thumb=thumb, video=video)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", action="append", required=True, help="name=path (the first is the baseline)")
    ap.add_argument("--service", required=True, help="the fake service's address")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--idle", type=float, default=60.0, help="seconds of idle measured")
    ap.add_argument("--rest", type=float, default=5.0)
    ap.add_argument("--open-window", type=float, default=4.0)
    ap.add_argument("--work", required=True)
    ap.add_argument("--libraries", default="empty,full")
    args = ap.parse_args()
    programs = [p.split("=", 1) for p in args.program]
    libraries = args.libraries.split(",")
    make_assets(args.work)
    screen = Screen()
    results = {}
    for r in range(args.rounds):
        order = programs if r % 2 == 0 else list(reversed(programs))
        for library in libraries:
            for name, exe in order:
                res = one_run(exe, library, args, args.service, screen)
                results.setdefault((name, library), []).append(res)
                settle = "none" if res["settle"] is None else f"{res['settle']:.2f} s"
                print(f"round {r + 1} {name:>10} {library:>5}: idle {res['idle_cpu_min']:.3f} CPU-s/min, "
                      f"PSS idle {res['pss_idle']:.0f} MB, open {res['open_cpu']:.2f} CPU-s, "
                      f"+{res['pss_more']:.0f} MB PSS / +{res['uss_more']:.0f} MB private ({res['pss_open']:.0f} MB open), "
                      f"USS idle {res['uss_idle']:.0f} MB, settled {settle}; again: {res['open2_cpu']:.2f} CPU-s, "
                      f"+{res['uss_more2']:.0f} MB private, settled "
                      f"{'none' if res['settle2'] is None else format(res['settle2'], '.2f') + ' s'}, "
                      f"{res['procs']} processes; CPU {res['meter']}", flush=True)
    print("\nmedians")
    med = {}
    for (name, library), runs in results.items():
        def m(key):
            vals = [x[key] for x in runs if x[key] is not None]
            return statistics.median(vals) if vals else float("nan")
        med[(name, library)] = {k: m(k) for k in runs[0] if k != "meter"}
        v = med[(name, library)]
        print(f"{name:>10} {library:>5}: idle {v['idle_cpu_min']:.3f} CPU-s/min, PSS idle {v['pss_idle']:.0f} MB, "
              f"USS idle {v['uss_idle']:.0f} MB, open {v['open_cpu']:.2f} CPU-s, +{v['pss_more']:.0f} MB PSS / "
              f"+{v['uss_more']:.0f} MB private, settled {v['settle']:.2f} s; again {v['open2_cpu']:.2f} CPU-s, "
              f"+{v['uss_more2']:.0f} MB private, settled {v['settle2']:.2f} s "
              f"({len(runs)} runs)")
    if "empty" in libraries and "full" in libraries:
        for name, _ in programs:
            e, f = med[(name, "empty")]["idle_cpu_min"], med[(name, "full")]["idle_cpu_min"]
            print(f"{name:>10}: idle with 50 + 25 rows is {f / e if e else float('nan'):.2f}x the empty library's "
                  f"(target <= 1.2x)")


if __name__ == "__main__":
    main()
