#!/usr/bin/env python3
"""Start-up cost of the single-file installer against the unpacked program.

    bench/release_start.py FILE [--runs N] [--make-dump TOOL]

FILE is an installer made by scripts/release --synthetic. The script unpacks
it once (FILE --extract), then starts alternately FILE and the unpacked
usr/bin/VelkorLauncher (APPDIR set) with a screenshot series on SDL's
offscreen driver, measures the time from start to the first screenshot file,
ends each run with SIGTERM, and prints the medians, their ratio, and the
file's size against the folder it holds. Each run gets its own HOME and XDG
folders; the leftovers of the unpacked image are checked after every run of
FILE.
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time


def folder_bytes(folder):
    total = 0
    for base, _dirs, files in os.walk(folder):
        for name in files:
            path = os.path.join(base, name)
            if not os.path.islink(path):
                total += os.path.getsize(path)
    return total


def first_shot_seconds(cmd, env, shots, timeout=60.0):
    """Starts cmd, returns the seconds until a .png appears in shots."""
    start = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = None
    try:
        while time.monotonic() - start < timeout:
            if os.path.isdir(shots) and any(n.endswith(".png") for n in os.listdir(shots)):
                elapsed = time.monotonic() - start
                break
            if proc.poll() is not None:
                break
            time.sleep(0.005)
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    if elapsed is None:
        raise RuntimeError("no screenshot from %s (exit %s)" % (cmd[0], proc.returncode))
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("file")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--make-dump", default=os.path.expanduser(
        os.environ.get("VELKOR_DEPS_CACHE", "~/.cache/velkor-deps") +
        "/release/roots/build-bullseye/build/velkor-make-dump"))
    args = parser.parse_args()
    run_file = os.path.abspath(args.file)

    with tempfile.TemporaryDirectory(prefix="velkor-release-bench.") as tmp:
        image = os.path.join(tmp, "image")
        subprocess.run([run_file, "--extract", image], check=True, stdout=subprocess.DEVNULL)
        dump = os.path.join(tmp, "dump")
        subprocess.run([args.make_dump, dump], check=True, stdout=subprocess.DEVNULL)

        times = {"file": [], "unpacked": []}
        for i in range(args.runs * 2):
            kind = "file" if i % 2 == 0 else "unpacked"
            run = os.path.join(tmp, "run%d" % i)
            home = os.path.join(run, "home")
            for sub in (".config", ".local/share", ".cache", "Desktop"):
                os.makedirs(os.path.join(home, sub))
            shots = os.path.join(run, "shots")
            env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            env.update(HOME=home, XDG_CONFIG_HOME=home + "/.config",
                       XDG_DATA_HOME=home + "/.local/share", XDG_CACHE_HOME=home + "/.cache",
                       SDL_VIDEO_DRIVER="offscreen", LANGUAGE="en")
            cmd_args = ["--game", dump, "--install-dir", os.path.join(run, "install"), "--shots", shots]
            if kind == "file":
                cmd = [run_file] + cmd_args
            else:
                cmd = [os.path.join(image, "usr/bin/VelkorLauncher")] + cmd_args
                env["APPDIR"] = image
            times[kind].append(first_shot_seconds(cmd, env, shots))
            if kind == "file" and os.path.exists(os.path.join(home, ".cache", "velkor-setup")):
                raise RuntimeError("the unpacked image was left behind in run %d" % i)
            shutil.rmtree(run)

        size = os.path.getsize(run_file)
        held = folder_bytes(image)
        mf = statistics.median(times["file"])
        mu = statistics.median(times["unpacked"])
        print("file size:          %.2f MB (%d bytes)" % (size / 1048576, size))
        print("folder it holds:    %.2f MB (%d bytes), ratio %.2f" % (held / 1048576, held, size / held))
        print("first screenshot, median of %d alternating runs each:" % args.runs)
        print("  the file:         %.3f s  (runs: %s)" % (mf, " ".join("%.3f" % t for t in times["file"])))
        print("  unpacked program: %.3f s  (runs: %s)" % (mu, " ".join("%.3f" % t for t in times["unpacked"])))
        print("  ratio file/unpacked: %.2f" % (mf / mu))
    return 0


if __name__ == "__main__":
    sys.exit(main())
