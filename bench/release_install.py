#!/usr/bin/env python3
"""Installing a large payload from the single-file installer, against tar.

    bench/release_install.py --mib 550 [--runs 3] [--build BUILD] [--level 12]
                             [--dictionary MIB] [--no-zstd19] [--work DIR]

Makes a payload of about MIB MiB (half incompressible, half text-like, one
file of 160 MiB or a fifth of the whole, the rest in files of 64 KiB to
2.5 MiB), indexes it with velkor-make-payload and makes a single-file
installer around the synthetic program with velkor-make-setup-file. Prints:

- making the file: seconds and MiB/s, the file's size against
  `tar | zstd -19 --long` of the same payload (skipped with --no-zstd19);
- alternately, the unattended installation from the file (`--autostart
  --autofinish` on SDL's offscreen driver, a synthetic dump, the stand-in
  setup script without its pauses), start to exit, and
  `tar --zstd -xf` of the same payload (made with zstd -3) into an empty
  folder: medians and their ratio;
- the peak extra space during an installation: the bytes in the install
  folder and the home folder (with the cache), sampled every 20 ms, less what
  they hold at the end (what a copy of the payload in the cache would add).

Everything lives in a work folder (default: a new folder below the build
folder) removed at the end.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def _corpus():
    words = [b"velkor", b"ombrax", b"lumenfall", b"shader", b"texture", b"level", b"mesh", b"light",
             b"north", b"gate", b"ember", b"\n"]
    out = bytearray()
    i = 1
    while len(out) < (8 << 20):
        out += words[i % len(words)] + b" %d " % (i % 997)
        i = (i * 1103515245 + 12345) & 0x7FFFFFFF
    return bytes(out)


CORPUS = _corpus()


def text(n, seed):
    """n bytes of text-like data: slices of a corpus of words and numbers."""
    out = bytearray()
    at = (seed * 7919) % (len(CORPUS) - 4096)
    while len(out) < n:
        take = min(n - len(out), len(CORPUS) - at)
        out += CORPUS[at:at + take]
        at = (at + take + seed) % (len(CORPUS) - 4096)
    return bytes(out)


def make_payload(root, mib, checkout):
    total = mib << 20
    # The stand-in setup script and a toolchain whose python3 is the machine's,
    # as in the demo payload.
    os.makedirs(os.path.join(root, "tools"))
    os.makedirs(os.path.join(root, "toolchain", "python", "bin"))
    shutil.copy(os.path.join(checkout, "tools", "setup.py"), os.path.join(root, "tools", "setup.py"))
    os.chmod(os.path.join(root, "tools", "setup.py"), 0o755)
    python = os.path.join(root, "toolchain", "python", "bin", "python3")
    with open(python, "w") as f:
        f.write("#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n")
    os.chmod(python, 0o755)
    os.makedirs(os.path.join(root, "data"), exist_ok=True)
    big = min(160 << 20, total // 5)
    with open(os.path.join(root, "data", "big.pak"), "wb") as f:
        for i in range(big >> 20):
            f.write(os.urandom(1 << 20) if i % 2 else text(1 << 20, i))
    done, n = big, 0
    while done < total:
        size = min(total - done, (64 << 10) * (1 + n % 40))
        folder = os.path.join(root, "set%02d" % (n % 32), "group%02d" % (n // 32 % 16))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "file%05d.bin" % n), "wb") as f:
            f.write(os.urandom(size) if n % 2 else text(size, n))
        if n % 7 == 0:
            os.chmod(os.path.join(folder, "file%05d.bin" % n), 0o755)
        done += size
        n += 1


def folder_bytes(folder):
    total = 0
    for base, _dirs, files in os.walk(folder):
        for name in files:
            p = os.path.join(base, name)
            try:
                st = os.lstat(p)
            except FileNotFoundError:
                continue  # a temporary renamed meanwhile
            if not os.path.islink(p):
                total += st.st_blocks * 512
    return total


def timed(cmd, env=None, watch=()):
    """Runs cmd; returns (seconds, the peak of the bytes in the folders watch)."""
    peak = [0]
    stop = threading.Event()

    def sample():
        while not stop.is_set():
            peak[0] = max(peak[0], sum(folder_bytes(f) for f in watch))
            time.sleep(0.02)

    sampler = threading.Thread(target=sample) if watch else None
    if sampler:
        sampler.start()
    start = time.monotonic()
    proc = subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    seconds = time.monotonic() - start
    stop.set()
    if sampler:
        sampler.join()
    if proc.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (cmd[0], proc.returncode, proc.stderr.decode()[-400:]))
    return seconds, peak[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--mib", type=int, default=550)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--level", type=int, default=12)
    parser.add_argument("--dictionary", type=int, help="the pack's dictionary at most, MiB (0: none; "
                        "default: velkor-make-setup-file's)")
    parser.add_argument("--no-zstd19", action="store_true")
    parser.add_argument("--work")
    parser.add_argument("--program", help="the installer program (default: the release build's synthetic "
                        "program when scripts/release has made it, else BUILD/synthetic/VelkorLauncher)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    start_script = os.path.join(here, "..", "scripts", "release-image", "start.sh")
    program_file = args.program
    if not program_file:
        cache = os.environ.get("VELKOR_DEPS_CACHE", os.path.expanduser("~/.cache/velkor-deps"))
        released = os.path.join(cache, "release", "roots", "build-bullseye", "build", "synthetic", "VelkorLauncher")
        program_file = released if os.path.exists(released) else os.path.join(build, "synthetic", "VelkorLauncher")

    work = tempfile.mkdtemp(prefix="velkor-install-bench.", dir=args.work or build)
    try:
        payload = os.path.join(work, "payload")
        make_payload(payload, args.mib, os.path.join(here, ".."))
        subprocess.run([os.path.join(build, "velkor-make-payload"), "--tag", "bench", payload],
                       check=True, stdout=subprocess.DEVNULL)
        payload_bytes = folder_bytes(payload)
        setup = os.path.join(work, "VelkorSetup-bench.run")
        seconds, _ = timed([os.path.join(build, "velkor-make-setup-file"), "--start-script", start_script,
                            "--program", program_file,
                            "--level", str(args.level), "--out", setup]
                           + (["--dictionary", str(args.dictionary)] if args.dictionary is not None else [])
                           + [payload])
        program = os.path.getsize(program_file)
        size = os.path.getsize(setup)
        print("payload: %.0f MiB in %d files" % (payload_bytes / 2**20,
              sum(len(f) for _, _, f in os.walk(payload)) - 1))
        print("making the file: %.1f s, %.0f MiB/s; file %.1f MiB (program %.1f MiB)"
              % (seconds, payload_bytes / 2**20 / seconds, size / 2**20, program / 2**20))

        tarball = os.path.join(work, "payload.tar.zst")
        subprocess.run("tar -C %s -cf - . | zstd -q -3 -T0 -o %s" % (payload, tarball), shell=True, check=True)
        if not args.no_zstd19:
            tar19 = os.path.join(work, "payload.tar.zst19")
            start = time.monotonic()
            subprocess.run("tar -C %s -cf - . | zstd -q -19 --long -T0 -o %s" % (payload, tar19),
                           shell=True, check=True)
            z19 = os.path.getsize(tar19)
            os.remove(tar19)
            print("tar | zstd -19 --long: %.1f MiB (%.0f s); the file's payload part is %.1f%% of it"
                  % (z19 / 2**20, time.monotonic() - start, 100.0 * (size - program) / z19))

        dump = os.path.join(work, "dump")
        subprocess.run([os.path.join(build, "velkor-make-dump"), dump], check=True, stdout=subprocess.DEVNULL)
        home = os.path.join(work, "home")
        times = {"file": [], "tar": []}
        extra = []
        for i in range(args.runs * 2):
            kind = ("file", "tar")[i % 2]
            target = os.path.join(work, "install")
            shutil.rmtree(target, ignore_errors=True)
            shutil.rmtree(home, ignore_errors=True)
            for sub in (".config", ".local/share", ".cache", "Desktop"):
                os.makedirs(os.path.join(home, sub), exist_ok=True)
            if kind == "file":
                env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/.config",
                           XDG_DATA_HOME=home + "/.local/share", XDG_CACHE_HOME=home + "/.cache",
                           SDL_VIDEODRIVER="offscreen", VELKOR_SETUP_LANGUAGE="en",
                           VELKOR_STANDIN_SPEED="1000")
                env.pop("APPDIR", None)
                env.pop("APPIMAGE", None)
                seconds, peak = timed([setup, "--game", dump, "--install-dir", target, "--autostart",
                                       "--autofinish"], env=env, watch=(target, home))
                extra.append(max(0, peak - folder_bytes(target) - folder_bytes(home)))
            else:
                os.makedirs(target)
                seconds, _ = timed(["tar", "--zstd", "-xf", tarball, "-C", target])
            times[kind].append(seconds)
            print("  %-4s %.2f s" % (kind, seconds), flush=True)
        f, t = statistics.median(times["file"]), statistics.median(times["tar"])
        print("install from the file: median %.2f s; tar --zstd -xf: median %.2f s; ratio %.2f"
              % (f, t, f / t))
        print("peak extra space during the installation: %.1f MiB (largest of %d runs)"
              % (max(extra) / 2**20, len(extra)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
