#!/usr/bin/env python3
"""Turns the results folder of run_bench.sh into its table and goal checks.

    summarize.py RESULTS                 the whole report, in Markdown
    summarize.py --line RESULTS IMAGE TOOL
                                         one line on one tool's runs

RESULTS holds meta.tsv, images.tsv (name, kind, bytes, has manifest, bytes
of the image's one large piece or 0) and a
folder IMAGE/TOOL per timed tool with hyperfine.json (or times.tsv: seconds
and exit status per run), time-v.txt (GNU time -v reports, one per run),
files.txt and, for an image with a manifest, recovery.txt
(check_recovery.py's table).
"""

import argparse
import json
import os
import re
import statistics
import sys

MIB = 1 << 20
GIB = 1 << 30
TOOLS = ("cat", "salvik", "salvik-all", "foremost", "scalpel", "photorec")

# The goals of the speed work, as the benchmark checks them.
NOISE_IMAGE_KIND = "noise"
GOAL_RATE = 2.5 * GIB         # bytes a second on the 2 GiB noise image
GOAL_CAT_RATIO = 0.4          # of cat's rate, on the same image
GOAL_RSS = 256 * MIB          # peak resident memory on every image
# Time per byte may grow this much from the smaller image (or piece) to
# the larger, four times its size; a cost that grows with the square of the
# size would grow four times.
LINEAR_GROWTH = 1.3


class Run:
    """One tool's timed runs on one image."""

    def __init__(self, folder, tool):
        self.tool = tool
        self.times, self.codes = read_times(folder)
        self.rss, self.cpu = read_time_reports(os.path.join(folder, "time-v.txt"))
        self.files = read_text(os.path.join(folder, "files.txt"))
        self.recovery = read_recovery(os.path.join(folder, "recovery.txt"))
        # check_fragments.py's line of totals, for a used stick's image.
        self.fragments = read_text(os.path.join(folder, "fragments.txt"), "")

    @property
    def median(self):
        return statistics.median(self.times) if self.times else None

    @property
    def failed(self):
        return any(code != 0 for code in self.codes)


def read_text(path, default="-"):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        return default


def read_times(folder):
    path = os.path.join(folder, "hyperfine.json")
    if os.path.isfile(path):
        with open(path, encoding="utf-8") as f:
            result = json.load(f)["results"][0]
        times = list(result["times"])
        return times, list(result.get("exit_codes") or [0] * len(times))
    times, codes = [], []
    path = os.path.join(folder, "times.tsv")
    if os.path.isfile(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                seconds, code = line.split()
                times.append(float(seconds))
                codes.append(int(code))
    return times, codes


def read_time_reports(path):
    """From GNU time's reports, one per run: the largest "Maximum resident
    set size", in bytes, and the median of user plus system time, in
    seconds; None for what is not there."""
    peak = None
    cpu = []
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = re.search(r"(User|System) time \(seconds\): ([\d.]+)", line)
                if m:
                    if m.group(1) == "User":
                        cpu.append(float(m.group(2)))
                    elif cpu:
                        cpu[-1] += float(m.group(2))
                m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", line)
                if m:
                    peak = max(peak or 0, int(m.group(1)) * 1024)
    except OSError:
        pass
    return peak, (statistics.median(cpu) if cpu else None)


def read_recovery(path):
    """The total line of a check_recovery.py table as a dict, or None."""
    head = None
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                cells = line.split()
                if cells[:2] == ["kind", "files"]:
                    head = line.replace("junk bytes", "junk_bytes").split()
                elif cells and cells[0] == "total" and head:
                    return dict(zip(head, cells))
    except OSError:
        pass
    return None


def read_images(results):
    images = []
    with open(os.path.join(results, "images.tsv"), encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            name, kind, size, manifest = fields[:4]
            piece = int(fields[4]) if len(fields) > 4 else 0
            runs = {}
            for tool in TOOLS:
                folder = os.path.join(results, name, tool)
                if os.path.isdir(folder):
                    runs[tool] = Run(folder, tool)
            images.append({"name": name, "kind": kind, "bytes": int(size),
                           "piece": piece, "manifest": manifest == "yes",
                           "runs": runs})
    return images


def read_meta(results):
    meta = {}
    try:
        with open(os.path.join(results, "meta.tsv"), encoding="utf-8") as f:
            for line in f:
                key, _, value = line.rstrip("\n").partition("\t")
                meta[key] = value
    except OSError:
        pass
    return meta


def size_text(n):
    if n >= GIB and n % (GIB // 4) == 0:
        return "%g GiB" % (n / GIB)
    if n >= GIB:
        return "%.2f GiB" % (n / GIB)
    return "%.0f MiB" % (n / MIB)


def rate(image, run):
    m = run.median
    return image["bytes"] / m if m else None


def cat_ratio(image, run):
    cat = image["runs"].get("cat")
    if not cat or not cat.median or not run.median:
        return None
    return cat.median / run.median


def cells(image, run):
    m = run.median
    r = rate(image, run)
    ratio = cat_ratio(image, run)
    wall = "-" if m is None else ("%.3f" % m if m < 10 else "%.1f" % m)
    if run.failed:
        wall += " (exit %s)" % ",".join(sorted({str(c) for c in run.codes if c}))
    cpu = "-" if run.cpu is None else (
        "%.3f" % run.cpu if run.cpu < 10 else "%.1f" % run.cpu)
    return [
        wall,
        cpu,
        "-" if r is None else "%.0f" % (r / MIB),
        "-" if ratio is None else "%.2f" % ratio,
        "-" if run.rss is None else "%.0f MiB" % (run.rss / MIB),
        run.files,
    ]


def markdown_table(head, rows, left):
    """A Markdown table whose first `left` columns are text, the rest
    numbers."""
    out = ["| " + " | ".join(head) + " |",
           "|" + "|".join("---" if i < left else "---:"
                          for i in range(len(head))) + "|"]
    out += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return out


def tool_label(tool, meta):
    if tool == "salvik":
        return "salvik-carve -j 1"
    if tool == "salvik-all":
        return "salvik-carve, all %s cores" % meta.get("cpus", "?")
    return tool


def report(results):
    meta = read_meta(results)
    images = read_images(results)
    lines = []
    pinned = meta.get("pinned_cpu", "none")
    pin_text = ("every tool but salvik-carve on all cores pinned to CPU %s "
                "(`taskset -c %s`), one core each" % (pinned, pinned)
                ) if pinned != "none" else "no CPU pinning"
    runs = meta.get("runs", "?")
    lines.append("Median wall time of %s run(s) (cat: at least 10) on a "
                 "page-cached image (%s), timed by %s; MiB/s and × cat from "
                 "the wall time; CPU s (user + system, median) and peak RSS "
                 "(largest over the runs) by GNU time -v."
                 % (runs, pin_text, meta.get("timer", "?")))
    memory = meta.get("memory")
    lines.append("Machine: %s, %s CPUs, %s of memory; %s; commit %s, %s."
                 % (meta.get("cpu_model", "?"), meta.get("cpus", "?"),
                    size_text(int(float(memory))) if memory else "?",
                    meta.get("date", "?"), meta.get("commit", "?"),
                    meta.get("version_salvik", "salvik-carve")))
    peers = [meta[k] for k in ("version_foremost", "version_scalpel",
                               "version_photorec") if k in meta]
    if peers:
        lines.append("Peers: %s." % ", ".join(peers))
    if "load_at_start" in meta:
        lines.append("Load average when the run began: %s (a busy machine "
                     "slows the pinned tools; the ratios, measured side by "
                     "side, suffer least)." % meta["load_at_start"])
    if meta.get("smoke") == "1":
        lines.append("Smoke run: tiny images, so the times mean little and "
                     "the goals are not judged.")
    lines.append("")

    head = ["image", "size", "tool", "wall s", "CPU s", "MiB/s", "× cat",
            "peak RSS", "files"]
    rows = []
    for image in images:
        for tool in TOOLS:
            run = image["runs"].get(tool)
            if run:
                rows.append([image["name"], size_text(image["bytes"]),
                             tool_label(tool, meta)] + cells(image, run))
    lines += markdown_table(head, rows, 3)
    if any(run.failed for image in images for run in image["runs"].values()):
        lines.append("")
        lines.append("(exit N): some run ended with status N; 124: stopped "
                     "after BENCH_TIMEOUT, 125: stopped by disk_guard.sh for "
                     "writing more than twice its image.")

    recovered = [(image, run) for image in images if image["manifest"]
                 for tool, run in image["runs"].items() if run.recovery]
    if recovered:
        lines.append("")
        lines.append("Recovery (check_recovery.py: files placed whole, carved "
                     "byte for byte; junk = carved files that are no placed "
                     "file nor its start):")
        lines.append("")
        head = ["image", "tool", "files", "exact", "overrun", "clipped",
                "missed", "recall", "carved", "junk"]
        rows = []
        for image, run in recovered:
            t = run.recovery
            rows.append([image["name"], tool_label(run.tool, meta)] +
                        [t.get(k, "-") for k in head[2:]])
        lines += markdown_table(head, rows, 2)

    stick = [(image, run) for image in images
             for tool, run in image["runs"].items() if run.fragments]
    if stick:
        lines.append("")
        lines.append("Used stick (check_fragments.py: real files carved byte for "
                     "byte, exact/files per class, and how many under valid/; "
                     "wrong valid = files under valid/ that are no real file):")
        lines.append("")
        rows = [[image["name"], tool_label(run.tool, meta), run.fragments]
                for image, run in stick]
        lines += markdown_table(["image", "tool", "recovered"], rows, 3)

    if meta.get("smoke") != "1":
        lines.append("")
        lines += goals(images)
    return "\n".join(lines)


def goals(images):
    """The three goals, each a line with PASS, FAIL or "not measured"."""
    by_name = {image["name"]: image for image in images}
    salvik = [(image, image["runs"]["salvik"]) for image in images
              if "salvik" in image["runs"] and image["runs"]["salvik"].median]
    out = ["Goals (salvik-carve):", ""]

    def verdict(ok):
        return "PASS" if ok else "FAIL"

    # 1. Throughput.
    noise = sorted([(i, r) for i, r in salvik if i["kind"] == NOISE_IMAGE_KIND],
                   key=lambda ir: ir[0]["bytes"])
    main = [(i, r) for i, r in noise if i["bytes"] == 2 * GIB] or noise[-1:]
    if main:
        image, run = main[0]
        r, ratio = rate(image, run), cat_ratio(image, run)
        ok = r >= GOAL_RATE and ratio is not None and ratio >= GOAL_CAT_RATIO
        out.append("- 1 throughput, %s: %.2f GiB/s, %s× cat (goal 2.5 GiB/s "
                   "and 0.4× cat): %s"
                   % (image["name"], r / GIB,
                      "-" if ratio is None else "%.2f" % ratio, verdict(ok)))
        for kind in ("text", "binary"):
            for i, rr in salvik:
                if i["kind"] != kind:
                    continue
                r2, ratio2 = rate(i, rr), cat_ratio(i, rr)
                ok = (r2 >= GOAL_RATE / 2 and ratio2 is not None
                      and ratio2 >= GOAL_CAT_RATIO / 2)
                out.append("- 1 throughput, %s: %.2f GiB/s, %s× cat (goal "
                           "1.25 GiB/s and 0.2× cat): %s"
                           % (i["name"], r2 / GIB,
                              "-" if ratio2 is None else "%.2f" % ratio2,
                              verdict(ok)))
    else:
        out.append("- 1 throughput: not measured (no noise image)")

    # 2. Linear cost, in CPU time where GNU time measured it: the wall time
    # of an image whose piece is written whole also holds the wait for the
    # disk to take gigabytes, which grows with the piece but is no cost of
    # the search. The time per GiB of the noise images, from 1 GiB up
    # (start-up weighs on smaller ones), and for each kind of large piece
    # the time per GiB of the piece at two sizes, after the noise around it
    # is paid for at the noise rate.
    def cost(run):
        return run.cpu if run.cpu else run.median

    clock = "CPU" if all(r.cpu for _, r in salvik) else "wall"
    large = [(i, r) for i, r in noise if i["bytes"] >= GIB] or noise
    if len(large) >= 2:
        per_gib = [(i, cost(r) / (i["bytes"] / GIB)) for i, r in noise]
        growth = (cost(large[-1][1]) / large[-1][0]["bytes"]) / (
            cost(large[0][1]) / large[0][0]["bytes"])
        out.append("- 2 linear cost, noise series: %s %s s/GiB; per GiB, %s "
                   "takes %.2f× %s (goal at most %.1f×): %s"
                   % (", ".join("%s %.3f" % (i["name"], t) for i, t in per_gib),
                      clock, large[-1][0]["name"], growth, large[0][0]["name"],
                      LINEAR_GROWTH, verdict(growth <= LINEAR_GROWTH)))
    else:
        out.append("- 2 linear cost, noise series: not measured (fewer than "
                   "two noise images of 1 GiB or more)")
    noise_rate = main[0][0]["bytes"] / cost(main[0][1]) if main else None
    for kind in ("zip", "mp4", "iso"):
        sized = sorted([(i, r) for i, r in salvik
                        if i["kind"] == kind and i["piece"]],
                       key=lambda ir: ir[0]["piece"])
        costs = []
        for i, r in sized:
            filler = i["bytes"] - i["piece"]
            own = cost(r) - (filler / noise_rate if noise_rate else 0.0)
            costs.append((i, max(own, 1e-9) / (i["piece"] / GIB)))
        for i, r in sized:
            t = r.recovery
            if t:
                out.append("- 2 %s: its piece of %s carved byte for byte: "
                           "%s/%s %s" % (i["name"], size_text(i["piece"]),
                                         t.get("exact"), t.get("files"),
                                         verdict(t.get("files") == t.get("exact"))))
        if len(costs) >= 2:
            growth = costs[-1][1] / costs[0][1]
            out.append("- 2 linear cost, %s pieces: %s %s s per GiB of "
                       "piece; %.2f× from the smaller to the larger (goal at "
                       "most %.1f×): %s"
                       % (kind, ", ".join("%s %.3f" % (i["name"], c)
                                          for i, c in costs),
                          clock, growth, LINEAR_GROWTH,
                          verdict(growth <= LINEAR_GROWTH)))
        elif costs:
            out.append("- 2 linear cost, %s pieces: %s %s s per GiB of "
                       "piece; one size only, not judged"
                       % (kind, ", ".join("%s %.3f" % (i["name"], c)
                                          for i, c in costs), clock))

    # 3. Memory.
    measured = [(i, r) for i, r in salvik if r.rss is not None]
    if measured:
        worst_image, worst = max(measured, key=lambda ir: ir[1].rss)
        over = [i["name"] for i, r in measured if r.rss >= GOAL_RSS]
        out.append("- 3 memory: peak RSS at most %.0f MiB (%s) over %d "
                   "image(s) (goal under 256 MiB on every one): %s%s"
                   % (worst.rss / MIB, worst_image["name"], len(measured),
                      verdict(not over),
                      "; over on " + ", ".join(over) if over else ""))
    else:
        out.append("- 3 memory: not measured (no GNU time)")
    return out


def one_line(results, name, tool):
    images = {i["name"]: i for i in read_images_partial(results, name)}
    image = images[name]
    run = Run(os.path.join(results, name, tool), tool)
    wall, cpu, mibs, ratio, rss, files = cells(image, run)
    text = "   %-9s %9s s  CPU %7s s  %7s MiB/s  %5s× cat  RSS %8s  files %s" % (
        tool, wall, cpu, mibs, ratio, rss, files)
    if run.recovery:
        t = run.recovery
        text += "  exact %s/%s, junk %s" % (t.get("exact"), t.get("files"),
                                            t.get("junk"))
    return text


def read_images_partial(results, name):
    """images.tsv while run_bench.sh is still writing it; the image being
    timed is its last line."""
    return [i for i in read_images(results) if i["name"] == name]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--line", action="store_true",
                        help="print one line on one tool's runs")
    parser.add_argument("results")
    parser.add_argument("image", nargs="?")
    parser.add_argument("tool", nargs="?")
    args = parser.parse_args(argv)
    if args.line:
        if not (args.image and args.tool):
            parser.error("--line needs IMAGE and TOOL")
        print(one_line(args.results, args.image, args.tool))
    else:
        print(report(args.results))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
