#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Side-by-side timing of gemimg against Netpbm's GEM IMG tools and FFmpeg.

  gemimg decode X.img -o - > X.pbm   against   gemtopnm X.img > X.pnm
                                     and       ffmpeg -f gem_pipe -i X.img ... > X.pnm
  gemimg encode X.pbm -o X.img       against   pbmtogem X.pbm > X.img

on the benchmark pictures (written by bench_pictures): first a 16 x 2
picture and --version, where start-up is the whole cost (the 16 x 2
encode both to standard output, as the decoders write, and both to a
file, which for gemimg includes making it), then pages, a
2000 x 20000 scan of noise and sixteen-colour pictures. Every process is
started bare, without a shell (a shell around each side adds the same cost
to both and hides the gap); the tools run alternately, the order swapped
every round, and each ratio is the median of the rounds' ratios, with the
quartiles of those ratios as its spread. Peak memory is the maximum
resident set size of one more run of each under /usr/bin/time.

FFmpeg decodes GEM IMG but has no encoder for it; its column appears where
ffmpeg is installed. pbmtogem writes invalid files once a row is 128 bytes
or wider, so encoding is compared on the pictures narrower than 1024 pixels
only. Netpbm's and FFmpeg's sixteen colours are their own palettes, so their
pixels are compared with the picture for one-plane pictures only.

Then PNG, gemimg's default output: gemimg decode X.img -o - --format png
against the pipeline gemtopnm X.img | pnmtopng (two processes joined by a
pipe, no shell), both to a file, with the sizes of the two files; and, on
the sixteen-colour picture of half noise, gemimg's PNG time over its own
PPM time. Then whether the host's memory is flat in the height (a 65535-row
strip against a 100-row one of the same width), and a batch of small files
at -j one a core against -j 1, on 8 cores where there are as many.

The machine (processor model, cores) and the load average are printed
before and after. The whole comparison runs --repeat times (default 3);
each goal is then given for every run, with the median and the worst of the
runs: a goal holds when it holds in every run.

Prints Markdown tables; --json FILE also writes the figures.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

SUITE = ["text-300dpi", "text-600dpi", "noise", "noise-2000x20000", "solid", "colour-640x400",
         "colour-4000x3000", "strip-65535"]
SMALL = "small-16x2"
NARROW = ["column-1016", "noise-1016", "solid-1016", "tall-1016x100", "tall-1016x65535"]
COLOUR = {"colour-640x400", "colour-4000x3000"}


TIME = "/usr/bin/time"


def run(argv, stdout_path=None, peak=False):
    """Runs argv to completion; returns (wall seconds, peak RSS in KiB or 0).

    With peak, the run goes under /usr/bin/time -f %M, whose figure is the
    child's own (this process's wait4 would report a child started from a
    large Python process with that process's high-water mark, which carries
    over through vfork and exec); its wall time then includes time's own start.
    """
    with tempfile.NamedTemporaryFile(prefix="gemimg-time-") as peak_file:
        wrapper = [TIME, "-f", "%M", "-o", peak_file.name] if peak else []
        out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
        # A file gemimg writes itself (-o FILE) starts absent, as a redirected
        # output starts empty before its timer: replacing the last run's file
        # would time ext4's rename, which writes out the new file's data
        # before it unlinks the old one (docs/performance.md), against the
        # other side's truncation, which happens here, untimed.
        if "-o" in argv[:-1] and argv[argv.index("-o") + 1] != "-":
            try:
                os.unlink(argv[argv.index("-o") + 1])
            except FileNotFoundError:
                pass
        try:
            start = time.perf_counter()
            child = subprocess.run(wrapper + argv, stdout=out, stderr=subprocess.PIPE)
            wall = time.perf_counter() - start
        finally:
            if stdout_path:
                out.close()
        report_lines = open(peak_file.name).read().splitlines() if peak else []
    err = child.stderr.decode(errors="replace").strip()
    if any("terminated by signal" in line for line in report_lines) or child.returncode < 0:
        raise RuntimeError(f"{os.path.basename(argv[0])}: killed by a signal")
    if child.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} failed ({child.returncode}): {err}")
    return wall, int(report_lines[-1]) if peak else 0


def run_pipeline(stages, stdout_path):
    """Runs the argv lists of stages joined by pipes, the last one's output to
    stdout_path; returns the wall seconds until every stage has ended."""
    out = open(stdout_path, "wb")
    procs = []
    try:
        start = time.perf_counter()
        previous = subprocess.DEVNULL
        for index, argv in enumerate(stages):
            last = index == len(stages) - 1
            proc = subprocess.Popen(argv, stdin=previous, stdout=out if last else subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            if previous is not subprocess.DEVNULL:
                previous.close()
            previous = proc.stdout
            procs.append(proc)
        errors = [proc.communicate()[1] for proc in procs]
        wall = time.perf_counter() - start
    finally:
        out.close()
    for proc, err in zip(procs, errors):
        if proc.returncode != 0:
            raise RuntimeError(f"{' '.join(proc.args)} failed ({proc.returncode}): {err.decode(errors='replace')}")
    return wall


def timed(command, peak=False):
    """(wall seconds, peak KiB) of one run of a command: (argv, stdout_path), or
    (argv, stdout_path, prepare) with prepare called first, untimed; argv may
    be a list of argv lists, a pipeline, whose peak is not measured."""
    argv, stdout_path = command[0], command[1]
    if len(command) > 2 and command[2]:
        command[2]()
    if argv and isinstance(argv[0], list):
        return run_pipeline(argv, stdout_path), 0
    return run(argv, stdout_path, peak=peak)


def alternate(commands, runs, peak=True):
    """commands: {label: command} (see timed). Returns {label: (median s, max KiB, times)}, or
    {label: None} for a tool that failed (its message in the second dict)."""
    times = {label: [] for label in commands}
    peaks = {label: 0 for label in commands}
    failures = {}
    labels = list(commands)
    # One run of each under /usr/bin/time for the peak memory (or one
    # untimed run to warm the caches), then the timed runs, alternating, the
    # order swapped every round.
    for label in labels:
        try:
            peaks[label] = timed(commands[label], peak=peak)[1]
        except RuntimeError as error:
            failures[label] = str(error)
    for round_index in range(runs):
        order = labels if round_index % 2 == 0 else labels[::-1]
        for label in order:
            if label in failures:
                continue
            try:
                wall, _ = timed(commands[label])
            except RuntimeError as error:
                failures[label] = str(error)
                continue
            times[label].append(wall)
    return ({label: None if label in failures else (statistics.median(times[label]), peaks[label], times[label])
             for label in labels}, failures)


def ratio(theirs, ours):
    """The median and quartiles of the rounds' ratios theirs / ours."""
    pairs = [t / o for t, o in zip(theirs[2], ours[2]) if o > 0]
    if len(pairs) < 4:
        value = theirs[0] / ours[0]
        return value, value, value
    q1, median, q3 = statistics.quantiles(pairs, n=4)
    return median, q1, q3


def ratio_text(r):
    return f"{r[0]:.2f}" if r[1] == r[2] else f"{r[0]:.2f} ({r[1]:.2f}-{r[2]:.2f})"


def ffmpeg_decode(path, ext):
    return ["ffmpeg", "-v", "error", "-nostdin", "-f", "gem_pipe", "-i", path,
            "-f", "image2pipe", "-c:v", "ppm" if ext == "ppm" else "pbm", "-"]


def netpbm_pixels(path):
    """The header fields and raster of a binary PBM or PPM file."""
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    wanted = 3 if data[:2] == b"P4" else 4
    while len(fields) < wanted:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            while data[pos:pos + 1] not in (b"\n", b""):
                pos += 1
            continue
        start = pos
        while pos < len(data) and not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    return tuple(fields), data[pos + 1:]


def same_pixels(a, b):
    return netpbm_pixels(a) == netpbm_pixels(b)


def report(table, name, result, failures, others, memory=True):
    """Prints one row of a comparison and keeps its figures. others: the
    labels of the other tools, each compared with gemimg; memory: whether
    peak memory was measured."""
    ours = result["gemimg"]
    cells = [name, ms(ours[0]) if ours else "fails"]
    row = {"gemimg_s": ours and ours[0], "gemimg_kib": ours and ours[1], "failures": failures}
    for label in others:
        theirs = result.get(label)
        r = ratio(theirs, ours) if ours and theirs else None
        cells += [ms(theirs[0]) if theirs else "fails", ratio_text(r) if r else "-"]
        row[f"{label}_s"] = theirs and theirs[0]
        row[f"{label}_kib"] = theirs and theirs[1]
        row[f"{label}_ratio"] = r and r[0]
        row[f"{label}_ratio_quartiles"] = r and [r[1], r[2]]
    if memory and "netpbm" in others:
        theirs = result.get("netpbm")
        cells += [mib(ours[1]) if ours and ours[1] else "-", mib(theirs[1]) if theirs and theirs[1] else "-"]
    if "gemimg-file" in result:
        cells.append(ms(result["gemimg-file"][0]) if result["gemimg-file"] else "fails")
        row["gemimg_file_s"] = result["gemimg-file"] and result["gemimg-file"][0]
    print("| " + " | ".join(cells) + " |")
    # The names of the earlier figures stay: ratio is Netpbm's.
    row["netpbm_s"], row["netpbm_kib"], row["ratio"] = row.get("netpbm_s"), row.get("netpbm_kib"), row.get("netpbm_ratio")
    table[name] = row


def footnotes(table, tools):
    for name, row in table.items():
        for label, tool in tools.items():
            if label in row["failures"]:
                print(f"\n{tool} on {name}: {row['failures'][label].splitlines()[0]}")


# The goals: (name, "at least" or "at most", bound, where the run's figure is).
GOALS = [
    ("--version vs gemtopnm --version", "at least", 1.1, ("small", "--version", "netpbm_ratio")),
    ("decode 16 x 2 vs gemtopnm, both to standard output", "at least", 1.05, ("small", "decode 16 x 2", "netpbm_ratio")),
    ("encode 16 x 2 vs pbmtogem, both to standard output", "at least", 1.05, ("small", "encode 16 x 2", "netpbm_ratio")),
    ("decode text-300dpi (PBM) vs gemtopnm", "at least", 10, ("decode", "text-300dpi", "netpbm_ratio")),
    ("decode noise-2000x20000 vs gemtopnm", "at least", 25, ("decode", "noise-2000x20000", "netpbm_ratio")),
    ("decode colour-4000x3000 (PPM) vs gemtopnm", "at least", 6, ("decode", "colour-4000x3000", "netpbm_ratio")),
    ("encode column-1016 vs pbmtogem", "at least", 4, ("encode", "column-1016", "netpbm_ratio")),
    ("encode noise-1016 vs pbmtogem", "at least", 8, ("encode", "noise-1016", "netpbm_ratio")),
    ("colour-4000x3000 to PNG vs gemtopnm | pnmtopng", "at least", 10, ("png", "colour-4000x3000", "ratio")),
    ("text-300dpi to PNG vs gemtopnm | pnmtopng", "at least", 15, ("png", "text-300dpi", "ratio")),
    ("colour-noise-4000x3000: PNG time / PPM time", "at most", 4, ("png_vs_ppm", "colour-noise-4000x3000", "ratio")),
    ("PNG size / pnmtopng's, the largest of the PNG pictures", "at most", 1.01, ("png_size", "largest", "ratio")),
    ("batch: -j one a core vs -j 1", "at least", 4, ("batch", "default", "speedup")),
]

# PNG output against Netpbm's, and the sixteen-colour picture of half noise
# for PNG's time over PPM's.
PNG_PICTURES = ["text-300dpi", "colour-4000x3000", "colour-noise-4000x3000"]
NOISY_COLOUR = "colour-noise-4000x3000"
BATCH_PICTURE = "colour-640x400"
BATCH_CORES = 8


def cell(text):
    """text as a Markdown table cell."""
    return text.replace("|", "\\|")


def goal_value(figures, where):
    table, name, key = where
    return figures.get(table, {}).get(name, {}).get(key)


def goal_holds(kind, bound, value):
    return value >= bound if kind == "at least" else value <= bound


def print_goals(figures):
    """Which of the goals hold in this run."""
    lines = []
    for name, kind, bound, where in GOALS:
        value = goal_value(figures, where)
        if value is None:
            continue
        holds = goal_holds(kind, bound, value)
        figures["goals"][name] = {"bound": bound, "kind": kind, "value": value, "holds": holds}
        lines.append(f"| {cell(name)} | {kind} {bound} | {value:.3f} | {'yes' if holds else 'no'} |")
    if lines:
        print("\n| goal | bound | this run | holds |")
        print("|---|---|---:|---|")
        print("\n".join(lines))


def print_summary(runs):
    """Every goal in every run, with the median and the worst of the runs."""
    print(f"\nThe goals over the {len(runs)} runs (worst: the lowest of an 'at least', the highest of an "
          "'at most'); a goal holds when it holds in every run:\n")
    heads = " | ".join(f"run {i + 1}" for i in range(len(runs)))
    print(f"| goal | bound | {heads} | median | worst | held in every run |")
    print("|---|---|" + "---:|" * (len(runs) + 2) + "---|")
    summary = {}
    for name, kind, bound, where in GOALS:
        values = [goal_value(figures, where) for figures in runs]
        if any(value is None for value in values):
            continue
        worst = min(values) if kind == "at least" else max(values)
        every = all(goal_holds(kind, bound, value) for value in values)
        summary[name] = {"kind": kind, "bound": bound, "runs": values, "median": statistics.median(values),
                         "worst": worst, "held_in_every_run": every}
        cells = " | ".join(f"{value:.2f}" for value in values)
        print(f"| {cell(name)} | {kind} {bound} | {cells} | {statistics.median(values):.2f} | {worst:.2f} | "
              f"{'yes' if every else 'no'} |")
    return summary


def ms(seconds):
    return f"{seconds * 1000:.1f}"


def mib(kib):
    return f"{kib / 1024:.1f}"


def machine():
    """The processor's model name, the machine's cores and those this process may use."""
    model = "unknown processor"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    usable = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    return {"model": model, "cores": os.cpu_count(), "usable_cores": usable}


def load_text():
    one, five, fifteen = os.getloadavg()
    return f"load average {one:.2f}, {five:.2f}, {fifteen:.2f} (1, 5, 15 minutes)"


def png_size(path):
    return os.path.getsize(path)


def compare_once(ctx, figures):
    """One whole comparison; fills figures, returns the problems found."""
    gemimg, work, out, decoders, ffmpeg = ctx["gemimg"], ctx["work"], ctx["out"], ctx["decoders"], ctx["ffmpeg"]
    suite, narrow, runs, small_runs = ctx["suite"], ctx["narrow"], ctx["runs"], ctx["small_runs"]
    problems = []
    pic = lambda name, ext: os.path.join(work, f"{name}.{ext}")

    print(f"Ratio = the other tool's time / gemimg's, the median of {small_runs} alternating rounds,")
    print("quartiles of the rounds' ratios in brackets. Start-up and a 16 x 2 picture:\n")
    other_header = " | ".join(f"{tool} ms | ratio" for tool in decoders.values())
    # Netpbm's column is gemtopnm's time for --version and decode, pbmtogem's for encode.
    small_header = " | ".join(f"{'Netpbm' if label == 'netpbm' else tool} ms | ratio"
                              for label, tool in decoders.items())
    print(f"| case | gemimg ms | {small_header} |")
    print("|---|---:|" + "---:|---:|" * len(decoders))
    small_out = os.path.join(out, f"{SMALL}.gemimg.img")
    small_cases = {
        "--version": {"gemimg": ([gemimg, "--version"], None),
                      "netpbm": (["gemtopnm", "--version"], None),
                      **({"ffmpeg": (["ffmpeg", "-version"], None)} if ffmpeg else {})},
        "decode 16 x 2": {"gemimg": ([gemimg, "decode", pic(SMALL, "img"), "-o", "-", "--format", "pbm"], None),
                          "netpbm": (["gemtopnm", pic(SMALL, "img")], None),
                          **({"ffmpeg": (ffmpeg_decode(pic(SMALL, "img"), "pbm"), None)} if ffmpeg else {})},
        # Both to standard output, as the decoders are; then both to a
        # file: gemimg's made by gemimg (a temporary renamed into place),
        # pbmtogem's by this script before its timer starts.
        "encode 16 x 2": {"gemimg": ([gemimg, "encode", pic(SMALL, "pbm"), "-o", "-"], None),
                          "netpbm": (["pbmtogem", pic(SMALL, "pbm")], None)},
        "encode 16 x 2 to a file": {"gemimg": ([gemimg, "encode", pic(SMALL, "pbm"), "-o", small_out], None),
                                    "netpbm": (["pbmtogem", pic(SMALL, "pbm")],
                                               os.path.join(out, f"{SMALL}.netpbm.img"))},
    }
    for name, commands in small_cases.items():
        result, failures = alternate(commands, small_runs, peak=False)
        if "gemimg" in failures:
            problems.append(failures["gemimg"])
        report(figures["small"], name, result, failures, [label for label in decoders if label in commands],
               memory=False)
    footnotes(figures["small"], {"netpbm": "Netpbm", "ffmpeg": "ffmpeg"})

    print(f"\nDecoding, medians of {runs} alternating runs. Every decoder writes the picture to standard")
    print("output, redirected to a file; the last column is gemimg writing the file itself (a temporary")
    print("renamed into place, not synced to the disk unless --sync is given; the last run's file is")
    print("removed before each run, untimed, as a redirected output is emptied).\n")
    print(f"| picture | gemimg decode ms | {other_header} | gemimg MiB | gemtopnm MiB | gemimg -o FILE ms |")
    print("|---|---:|" + "---:|---:|" * len(decoders) + "---:|---:|---:|")
    for name in suite + narrow:
        ext = "ppm" if name in COLOUR else "pbm"
        ours = os.path.join(out, f"{name}.gemimg.{ext}")
        theirs = {label: os.path.join(out, f"{name}.{label}.pnm") for label in decoders}
        commands = {
            "gemimg": ([gemimg, "decode", pic(name, "img"), "-o", "-", "--format", ext], ours),
            "gemimg-file": ([gemimg, "decode", pic(name, "img"), "-o", ours + ".file." + ext], None),
            "netpbm": (["gemtopnm", pic(name, "img")], theirs["netpbm"]),
        }
        if ffmpeg:
            commands["ffmpeg"] = (ffmpeg_decode(pic(name, "img"), ext), theirs["ffmpeg"])
        result, failures = alternate(commands, runs)
        for label in ("gemimg", "gemimg-file"):
            if label in failures:
                problems.append(failures[label])
        if "gemimg" not in failures and not same_pixels(ours, pic(name, ext)):
            problems.append(f"gemimg decode {name}: pixels differ from the picture")
        for label in decoders:
            if result.get(label) and name not in COLOUR and not same_pixels(theirs[label], pic(name, ext)):
                result[label], failures[label] = None, "writes other pixels"
        report(figures["decode"], name, result, failures, list(decoders))
    footnotes(figures["decode"], {"netpbm": "gemtopnm", "ffmpeg": "ffmpeg"})

    print(f"\nEncoding (FFmpeg has no GEM IMG encoder), medians of {runs} alternating runs; pbmtogem")
    print("writes to standard output, redirected to a file, gemimg writes the file itself (-o FILE: a")
    print("temporary renamed into place, the last run's file removed before each run, untimed, as a")
    print("redirected output is emptied):\n")
    print("| picture | gemimg encode ms | pbmtogem ms | ratio | gemimg MiB | pbmtogem MiB |")
    print("|---|---:|---:|---:|---:|---:|")
    for name in narrow:
        ours, theirs = os.path.join(out, f"{name}.gemimg.img"), os.path.join(out, f"{name}.netpbm.img")
        result, failures = alternate({
            "gemimg": ([gemimg, "encode", pic(name, "pbm"), "-o", ours], None),
            "netpbm": (["pbmtogem", pic(name, "pbm")], theirs),
        }, runs)
        if "gemimg" in failures:
            problems.append(failures["gemimg"])
        else:
            with open(ours, "rb") as a, open(pic(name, "img"), "rb") as b:
                if a.read() != b.read():
                    problems.append(f"gemimg encode {name}: not the bytes that fltSave wrote in process")
        report(figures["encode"], name, result, failures, ["netpbm"])
    footnotes(figures["encode"], {"netpbm": "pbmtogem"})

    print(f"\nPNG, gemimg's default output, medians of {runs} alternating runs: gemimg decode X.img -o -")
    print("--format png against gemtopnm X.img | pnmtopng, both to a file; the sizes of the two files")
    print("(gemimg's has a pHYs chunk of 21 bytes where the header gives a pixel size, pnmtopng's none):\n")
    print("| picture | gemimg PNG ms | gemtopnm \\| pnmtopng ms | ratio | gemimg bytes | pnmtopng bytes | size ratio |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    largest = None
    for name in ctx["png_pictures"]:
        ours, theirs = os.path.join(out, f"{name}.gemimg.png"), os.path.join(out, f"{name}.netpbm.png")
        result, failures = alternate({
            "gemimg": ([gemimg, "decode", pic(name, "img"), "-o", "-", "--format", "png"], ours),
            "netpbm": ([["gemtopnm", pic(name, "img")], ["pnmtopng"]], theirs),
        }, runs, peak=False)
        if "gemimg" in failures or "netpbm" in failures:
            problems.extend(failures.values())
            continue
        # The PNG holds the pixels of gemimg's own PNM, as Netpbm reads it.
        pnm = os.path.join(out, f"{name}.gemimg.pnm")
        back = os.path.join(out, f"{name}.back.pnm")
        run([gemimg, "decode", pic(name, "img"), "-o", "-", "--format", "pnm"], pnm)
        run(["pngtopnm", ours], back)
        if not same_pixels(pnm, back):
            problems.append(f"gemimg decode {name} to PNG: pngtopnm reads other pixels than gemimg's PNM")
        r = ratio(result["netpbm"], result["gemimg"])
        sizes = png_size(ours), png_size(theirs)
        size_ratio = sizes[0] / sizes[1]
        figures["png"][name] = {"gemimg_s": result["gemimg"][0], "netpbm_s": result["netpbm"][0], "ratio": r[0],
                                "ratio_quartiles": [r[1], r[2]], "gemimg_bytes": sizes[0], "netpbm_bytes": sizes[1],
                                "size_ratio": size_ratio}
        if largest is None or size_ratio > largest["ratio"]:
            largest = {"ratio": size_ratio, "picture": name}
        print(f"| {name} | {ms(result['gemimg'][0])} | {ms(result['netpbm'][0])} | {ratio_text(r)} | "
              f"{sizes[0]} | {sizes[1]} | {size_ratio:.4f} |")
    if largest:
        figures["png_size"]["largest"] = largest

    noisy = ctx["noisy_colour"]
    to_png, to_ppm = os.path.join(out, f"{noisy}.time.png"), os.path.join(out, f"{noisy}.time.ppm")
    result, failures = alternate({
        "png": ([gemimg, "decode", pic(noisy, "img"), "-o", "-", "--format", "png"], to_png),
        "ppm": ([gemimg, "decode", pic(noisy, "img"), "-o", "-", "--format", "ppm"], to_ppm),
    }, runs, peak=False)
    if failures:
        problems.extend(failures.values())
    else:
        r = ratio(result["png"], result["ppm"])
        figures["png_vs_ppm"][noisy] = {"png_s": result["png"][0], "ppm_s": result["ppm"][0], "ratio": r[0],
                                        "ratio_quartiles": [r[1], r[2]]}
        print(f"\n{noisy}, gemimg to standard output (a file): PNG {ms(result['png'][0])} ms, PPM "
              f"{ms(result['ppm'][0])} ms, PNG / PPM {ratio_text(r)}.")

    if all(figures[op].get(n, {}).get("gemimg_kib") for op in ("decode", "encode")
           for n in ("tall-1016x100", "tall-1016x65535")):
        short, tall = figures["decode"]["tall-1016x100"], figures["decode"]["tall-1016x65535"]
        eshort, etall = figures["encode"]["tall-1016x100"], figures["encode"]["tall-1016x65535"]
        figures["memory"] = {"decode_100_kib": short["gemimg_kib"], "decode_65535_kib": tall["gemimg_kib"],
                             "encode_100_kib": eshort["gemimg_kib"], "encode_65535_kib": etall["gemimg_kib"]}
        print(f"\nPeak memory of gemimg, 1016 pixels wide: decode {mib(short['gemimg_kib'])} MiB at 100 rows, "
              f"{mib(tall['gemimg_kib'])} MiB at 65535 rows; encode {mib(eshort['gemimg_kib'])} MiB "
              f"and {mib(etall['gemimg_kib'])} MiB.")

    # Batch: many copies of a small picture, to PNG (the default), on
    # BATCH_CORES cores where there are as many; the output directory is
    # emptied before each run, untimed.
    files, pin, cores = ctx["batch_files"], ctx["batch_pin"], ctx["batch_cores"]
    batch_out = os.path.join(out, "batch")

    def empty_batch_out():
        shutil.rmtree(batch_out, ignore_errors=True)
        os.makedirs(batch_out)

    result, failures = alternate({
        label: (pin + [gemimg, "decode", *jobs, "-q", "--out-dir", batch_out] + files, None, empty_batch_out)
        for label, jobs in (("-j 1", ["-j", "1"]), ("default", []))}, runs, peak=False)
    if failures:
        raise RuntimeError("; ".join(failures.values()))
    r = ratio(result["-j 1"], result["default"])
    figures["batch"]["default"] = {"picture": BATCH_PICTURE, "files": len(files), "cores": cores,
                                   "j1_s": result["-j 1"][0], "default_s": result["default"][0],
                                   "speedup": r[0], "speedup_quartiles": [r[1], r[2]]}
    print(f"\nBatch decode of {len(files)} x {BATCH_PICTURE} to PNG on {cores} cores: -j 1 "
          f"{ms(result['-j 1'][0])} ms, -j one a core {ms(result['default'][0])} ms, throughput x{ratio_text(r)}.")

    print_goals(figures)
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"),
                        help="build tree with gemimg and bench/bench_pictures")
    parser.add_argument("--gemimg", help="the gemimg program (default: BUILD/gemimg)")
    parser.add_argument("--pictures", help="bench_pictures (default: BUILD/bench/bench_pictures)")
    parser.add_argument("--runs", type=int, default=7, help="runs of each tool per picture")
    parser.add_argument("--small-runs", type=int, default=201,
                        help="runs of each tool on the 16 x 2 picture and --version")
    parser.add_argument("--batch-files", type=int, default=200, help="files in the -j batch")
    parser.add_argument("--repeat", type=int, default=3, help="whole comparisons, one after the other")
    parser.add_argument("--quick", action="store_true",
                        help="a few runs on the small pictures, once: a smoke test")
    parser.add_argument("--keep", help="work in this directory and keep it")
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()

    gemimg = args.gemimg or os.path.join(args.build, "gemimg")
    pictures = args.pictures or os.path.join(args.build, "bench", "bench_pictures")
    for tool in (gemimg, pictures):
        if not os.access(tool, os.X_OK):
            sys.exit(f"compare: {tool} not found; build with IMGFILTER_BUILD_BENCH=ON")
    for tool in ("gemtopnm", "pbmtogem", "pnmtopng", "pngtopnm"):
        if shutil.which(tool) is None:
            sys.exit(f"compare: {tool} not found; install Debian's netpbm")
    if not os.access(TIME, os.X_OK):
        sys.exit(f"compare: {TIME} not found; install Debian's time")

    ctx = {"gemimg": gemimg, "suite": SUITE, "narrow": NARROW, "runs": args.runs, "small_runs": args.small_runs,
           "png_pictures": PNG_PICTURES, "noisy_colour": NOISY_COLOUR}
    repeat, batch_count = max(1, args.repeat), args.batch_files
    if args.quick:
        ctx.update(suite=["colour-640x400", "solid"], narrow=["column-1016", "tall-1016x100"], runs=1,
                   small_runs=5, png_pictures=["colour-640x400"], noisy_colour="colour-640x400")
        repeat, batch_count = 1, 4
    ctx["ffmpeg"] = shutil.which("ffmpeg") is not None
    ctx["decoders"] = {"netpbm": "gemtopnm", **({"ffmpeg": "ffmpeg"} if ctx["ffmpeg"] else {})}

    the_machine = machine()
    print(f"Machine: {the_machine['model']}, {the_machine['cores']} cores ({the_machine['usable_cores']} usable); "
          f"{repeat} whole run{'s' if repeat > 1 else ''}.\n")
    work = args.keep or tempfile.mkdtemp(prefix="gemimg-compare-")
    os.makedirs(work, exist_ok=True)
    out = os.path.join(work, "out")
    os.makedirs(out, exist_ok=True)
    ctx.update(work=work, out=out)
    runs, problems = [], []
    try:
        names = sorted({SMALL, BATCH_PICTURE, ctx["noisy_colour"], *ctx["suite"], *ctx["narrow"],
                        *ctx["png_pictures"]})
        subprocess.run([pictures, work] + names, check=True, stdout=subprocess.DEVNULL)
        ctx["batch_files"] = []
        for i in range(batch_count):
            copy = os.path.join(work, f"batch-{i:03}.img")
            shutil.copyfile(os.path.join(work, f"{BATCH_PICTURE}.img"), copy)
            ctx["batch_files"].append(copy)
        usable = sorted(os.sched_getaffinity(0))
        ctx["batch_cores"] = min(BATCH_CORES, len(usable))
        ctx["batch_pin"] = (["taskset", "-c", ",".join(str(c) for c in usable[:BATCH_CORES])]
                            if shutil.which("taskset") and len(usable) > BATCH_CORES else [])
        for index in range(repeat):
            print(f"## Run {index + 1} of {repeat}\n\nBefore: {load_text()}.\n")
            figures = {"small": {}, "decode": {}, "encode": {}, "png": {}, "png_size": {}, "png_vs_ppm": {},
                       "memory": {}, "batch": {}, "goals": {}}
            figures["load_before"] = os.getloadavg()
            problems += compare_once(ctx, figures)
            figures["load_after"] = os.getloadavg()
            print(f"\nAfter: {load_text()}.\n")
            runs.append(figures)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)

    summary = print_summary(runs)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"machine": the_machine, "runs": runs, "summary": summary}, f, indent=2)
    for problem in problems:
        print(f"compare: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
