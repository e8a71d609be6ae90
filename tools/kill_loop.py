#!/usr/bin/env python3
"""Kills dravo-run with SIGKILL at random moments of a large traced run and
checks what each kill leaves behind.

    tools/kill_loop.py build/runner/dravo-run [--loans 1000000] [--kills 50]

A run of LOANS loans is generated (tools/generate_run.py, with the trace
switch of the loans of concept K002 on, about one loan in twenty) into a
folder of its own, and run once whole to learn its output and trace lines.
Then, from an earlier output and trace file, it is started KILLS times and
killed at a random moment of its run time. After each kill:

  - the output is the earlier one or the whole new one;
  - the trace file holds its earlier lines, then the lines of each run that
    finished, whole, and never fewer than before;
  - any file beside them is a temporary file of this output or trace, which
    the next run removes and names.

The last run is left to finish; it must find no temporary file left over
(or name each it removes) and leave the output folder with the two files.
Exit status 0 when every kill left the files so, 1 otherwise.
"""
import argparse
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dravo_run")
    parser.add_argument("--loans", type=int, default=1_000_000)
    parser.add_argument("--kills", type=int, default=50)
    parser.add_argument("--seed", type=int, default=11)
    parser.add_argument("--threads", type=int, default=os.cpu_count() or 1)
    args = parser.parse_args()
    rng = random.Random(args.seed)

    with tempfile.TemporaryDirectory(prefix="dravo_kill_loop_") as folder:
        run = os.path.join(folder, "run.json")
        text = subprocess.run([sys.executable, os.path.join(HERE, "generate_run.py"), str(args.loans)],
                              check=True, capture_output=True, text=True).stdout
        text = text.replace('"K002": {"Msp:DEBUG": "0"', '"K002": {"Msp:DEBUG": "1"', 1)
        with open(run, "w") as f:
            f.write(text)
        out_dir = os.path.join(folder, "out")
        os.mkdir(out_dir)
        output = os.path.join(out_dir, "rows.json")
        trace = os.path.join(out_dir, "run.rru")
        command = [args.dravo_run, run, "--output", output, "--trace", trace,
                   "--threads", str(args.threads), "--quiet"]

        begun = time.monotonic()
        subprocess.run(command, check=True)
        took = time.monotonic() - begun
        whole = read(output)
        lines = read(trace)
        if not lines:
            return fail("the run wrote no trace line")
        earlier_output = b"the earlier output\n"
        earlier_trace = b"the earlier trace line\n"
        write(output, earlier_output)
        write(trace, earlier_trace)
        print(f"kill loop: {args.loans} loans, a run takes {took:.2f} s; "
              f"output {len(whole)} bytes, trace lines {len(lines)} bytes")

        finished = 0
        for kill in range(args.kills + 1):
            last = kill == args.kills
            left_before = temporaries(out_dir)
            p = subprocess.Popen(command[:-1] if last else command, stderr=subprocess.PIPE)
            if not last:
                time.sleep(rng.uniform(0, took * 1.2))
                p.send_signal(signal.SIGKILL)
            err = p.communicate()[1].decode(errors="replace")
            if last and p.returncode != 0:
                return fail(f"the last run failed: {err}")
            if p.returncode not in (0, -signal.SIGKILL):
                return fail(f"kill {kill}: exit status {p.returncode}: {err}")
            now = read(output)
            if now not in (whole, earlier_output):
                return fail(f"kill {kill}: the output is neither the earlier one nor the whole new one")
            t = read(trace)
            added = t[len(earlier_trace):]
            if not t.startswith(earlier_trace) or len(added) % len(lines) != 0 or \
                    added != lines * (len(added) // len(lines)):
                return fail(f"kill {kill}: the trace is not its earlier lines and whole runs' lines")
            runs = len(added) // len(lines)
            if runs < finished:
                return fail(f"kill {kill}: the trace lost the lines of a finished run")
            finished = runs
            for name in left_before if p.returncode == 0 else ():
                if os.path.exists(os.path.join(out_dir, name)):
                    return fail(f"kill {kill}: {name}, left by a stopped run, is still there")
                if last and name not in err:
                    return fail(f"the last run removed {name} without naming it")
            for name in temporaries(out_dir):
                if last:
                    return fail(f"the last run left {name}")
            print(f"kill {kill}: {'finished' if p.returncode == 0 else 'killed'}, "
                  f"{runs} runs' lines in the trace, {len(temporaries(out_dir))} temporary files left")
        print(f"kill loop: {args.kills} kills, every file whole")
        return 0


def temporaries(folder):
    names = sorted(os.listdir(folder))
    for name in names:
        if name not in ("rows.json", "run.rru") and not (
                name.startswith(".rows.json.dravo-run-") or name.startswith(".run.rru.dravo-run-")):
            raise SystemExit(f"kill loop: an unknown file {name} in the output folder")
    return [n for n in names if n.startswith(".")]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def fail(message):
    print(f"kill loop: {message}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
