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

Then: whether the host's memory is flat in the height (a 65535-row strip
against a 100-row one of the same width), and the batch throughput of -j 2
against -j 1 on two cores.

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


def alternate(commands, runs, peak=True):
    """commands: {label: (argv, stdout_path)}. Returns {label: (median s, max KiB, times)}, or
    {label: None} for a tool that failed (its message in the second dict)."""
    times = {label: [] for label in commands}
    peaks = {label: 0 for label in commands}
    failures = {}
    labels = list(commands)
    # One run of each under /usr/bin/time for the peak memory (or one
    # untimed run to warm the caches), then the timed runs, alternating, the
    # order swapped every round.
    for label in labels:
        argv, stdout_path = commands[label]
        try:
            peaks[label] = run(argv, stdout_path, peak=peak)[1]
        except RuntimeError as error:
            failures[label] = str(error)
    for round_index in range(runs):
        order = labels if round_index % 2 == 0 else labels[::-1]
        for label in order:
            if label in failures:
                continue
            argv, stdout_path = commands[label]
            try:
                wall, _ = run(argv, stdout_path)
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


# The goals against Netpbm: (table, picture or case, least ratio).
GOALS = [("small", "--version", 1), ("small", "decode 16 x 2", 1), ("small", "encode 16 x 2", 1),
         ("decode", "text-300dpi", 10), ("decode", "noise-2000x20000", 25), ("decode", "colour-4000x3000", 6),
         ("encode", "column-1016", 4), ("encode", "noise-1016", 8)]


def print_goals(figures):
    """Which of the goals against Netpbm hold in this run."""
    lines = []
    for table, name, least in GOALS:
        row = figures[table].get(name)
        if not row or row.get("netpbm_ratio") is None:
            continue
        holds = row["netpbm_ratio"] >= least
        figures["goals"][f"{table} {name}"] = {"least": least, "ratio": row["netpbm_ratio"], "holds": holds}
        lines.append(f"| {table} {name} | {least} | {row['netpbm_ratio']:.2f} | {'yes' if holds else 'no'} |")
    if lines:
        print("\n| goal against Netpbm | at least | ratio | holds |")
        print("|---|---:|---:|---|")
        print("\n".join(lines))


def ms(seconds):
    return f"{seconds * 1000:.1f}"


def mib(kib):
    return f"{kib / 1024:.1f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"),
                        help="build tree with gemimg and bench/bench_pictures")
    parser.add_argument("--gemimg", help="the gemimg program (default: BUILD/gemimg)")
    parser.add_argument("--pictures", help="bench_pictures (default: BUILD/bench/bench_pictures)")
    parser.add_argument("--runs", type=int, default=7, help="runs of each tool per picture")
    parser.add_argument("--small-runs", type=int, default=201,
                        help="runs of each tool on the 16 x 2 picture and --version")
    parser.add_argument("--batch-files", type=int, default=24, help="files in the -j batch")
    parser.add_argument("--quick", action="store_true",
                        help="a few runs on the small pictures: a smoke test")
    parser.add_argument("--keep", help="work in this directory and keep it")
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()

    gemimg = args.gemimg or os.path.join(args.build, "gemimg")
    pictures = args.pictures or os.path.join(args.build, "bench", "bench_pictures")
    for tool in (gemimg, pictures):
        if not os.access(tool, os.X_OK):
            sys.exit(f"compare: {tool} not found; build with IMGFILTER_BUILD_BENCH=ON")
    for tool in ("gemtopnm", "pbmtogem"):
        if shutil.which(tool) is None:
            sys.exit(f"compare: {tool} not found; install Debian's netpbm")
    if not os.access(TIME, os.X_OK):
        sys.exit(f"compare: {TIME} not found; install Debian's time")

    suite, narrow, runs, small_runs = SUITE, NARROW, args.runs, args.small_runs
    if args.quick:
        suite, narrow, runs, small_runs = ["colour-640x400", "solid"], ["column-1016", "tall-1016x100"], 1, 5
    ffmpeg = shutil.which("ffmpeg") is not None
    decoders = {"netpbm": "gemtopnm"}
    if ffmpeg:
        decoders["ffmpeg"] = "ffmpeg"

    work = args.keep or tempfile.mkdtemp(prefix="gemimg-compare-")
    os.makedirs(work, exist_ok=True)
    out = os.path.join(work, "out")
    os.makedirs(out, exist_ok=True)
    figures = {"small": {}, "decode": {}, "encode": {}, "memory": {}, "batch": {}, "goals": {}}
    problems = []
    try:
        subprocess.run([pictures, work, SMALL] + suite + narrow, check=True, stdout=subprocess.DEVNULL)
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

        print_goals(figures)

        if all(figures[op].get(n, {}).get("gemimg_kib") for op in ("decode", "encode")
               for n in ("tall-1016x100", "tall-1016x65535")):
            short, tall = figures["decode"]["tall-1016x100"], figures["decode"]["tall-1016x65535"]
            eshort, etall = figures["encode"]["tall-1016x100"], figures["encode"]["tall-1016x65535"]
            figures["memory"] = {"decode_100_kib": short["gemimg_kib"], "decode_65535_kib": tall["gemimg_kib"],
                                 "encode_100_kib": eshort["gemimg_kib"], "encode_65535_kib": etall["gemimg_kib"]}
            print(f"\nPeak memory of gemimg, 1016 pixels wide: decode {mib(short['gemimg_kib'])} MiB at 100 rows, "
                  f"{mib(tall['gemimg_kib'])} MiB at 65535 rows; encode {mib(eshort['gemimg_kib'])} MiB "
                  f"and {mib(etall['gemimg_kib'])} MiB.")

        # Batch: the same picture many times over, on two cores.
        batch_name = "text-300dpi" if "text-300dpi" in suite else "solid"
        files = []
        for i in range(args.batch_files if not args.quick else 4):
            copy = os.path.join(work, f"batch-{i:03}.img")
            shutil.copyfile(pic(batch_name, "img"), copy)
            files.append(copy)
        batch_out = os.path.join(out, "batch")
        os.makedirs(batch_out, exist_ok=True)
        pin = ["taskset", "-c", "0,1"] if shutil.which("taskset") and os.cpu_count() >= 2 else []
        result, failures = alternate({
            f"-j {j}": (pin + [gemimg, "decode", "-j", str(j), "--out-dir", batch_out, "--format", "pnm",
                               "--force"]
                        + files, None)
            for j in (1, 2)}, runs)
        if failures:
            raise RuntimeError("; ".join(failures.values()))
        speedup = result["-j 1"][0] / result["-j 2"][0]
        figures["batch"] = {"picture": batch_name, "files": len(files), "j1_s": result["-j 1"][0],
                            "j2_s": result["-j 2"][0], "speedup": speedup}
        print(f"\nBatch decode of {len(files)} x {batch_name} on two cores: -j 1 {ms(result['-j 1'][0])} ms, "
              f"-j 2 {ms(result['-j 2'][0])} ms, throughput x{speedup:.2f}.")
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)

    if args.json:
        with open(args.json, "w") as f:
            json.dump(figures, f, indent=2)
    for problem in problems:
        print(f"compare: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
