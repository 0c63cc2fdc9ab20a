"""kavix.fft side by side with numpy.fft and scipy.fft.

    python3 -m kavix.bench [--dims 1 2 3] [--kinds complex real] [--workers 1 -1]
                           [--repeat 5] [--csv FILE] [--plot FILE.svg] [--quick]
    python3 -m kavix.bench --from-csv RUN1.csv RUN2.csv --csv ALL.csv --plot ALL.svg

Every time is a whole Python call with a warm plan cache (kavix plans once
per shape, scipy and numpy keep their own caches warm likewise): the best,
over --repeat rounds, of the mean of enough calls to fill 0.1 s, the
libraries taking turns round by round. Every input lies in kavix_malloc
memory; each library allocates its own result, as a caller's code would
have it do. mflops is 5 N log2 N / t_us for complex transforms, half that
for real ones.
"""

import argparse
import math
import os
import sys
import time

import numpy as np

from . import _kavix
from . import fft as kfft

try:
    import scipy.fft as sfft
except ImportError:  # scipy is optional
    sfft = None

SHAPES = {
    1: [(1 << e,) for e in range(10, 23, 2)],
    2: [(n, n) for n in (256, 512, 1024, 2048, 4096)],
    3: [(n, n, n) for n in (64, 128, 256)],
}
QUICK = {1: [(1 << e,) for e in (10, 14, 18)], 2: [(256, 256), (1024, 1024)], 3: [(64, 64, 64)]}


def seconds_per_call(calls, repeat):
    """name -> seconds of one call, the calls taking turns in each round."""
    number = {}
    for name, call in calls.items():
        call()  # warm: plans and caches
        start = time.perf_counter()
        call()
        number[name] = max(1, int(0.1 / max(time.perf_counter() - start, 1e-7)))
    best = dict.fromkeys(calls, math.inf)
    for _ in range(repeat):
        for name, call in calls.items():
            start = time.perf_counter()
            for _ in range(number[name]):
                call()
            best[name] = min(best[name], (time.perf_counter() - start) / number[name])
    return best


def kavix_malloc_copy(x):
    """x copied into an array from kavix_malloc (the same memory for every library)."""
    y = _kavix.aligned_empty(list(x.shape), x.dtype.kind == "f")
    y[...] = x
    return y


def contenders(kind, workers):
    """name -> function of the input array."""
    if kind == "complex":
        out = {"numpy": lambda x: np.fft.fftn(x)}
        if sfft is not None:
            out["scipy"] = lambda x: sfft.fftn(x, workers=workers)
        out["kavix"] = lambda x: kfft.fftn(x, workers=workers)
    else:
        out = {"numpy": lambda x: np.fft.rfftn(x)}
        if sfft is not None:
            out["scipy"] = lambda x: sfft.rfftn(x, workers=workers)
        out["kavix"] = lambda x: kfft.rfftn(x, workers=workers)
    return out


def flops(shape, kind):
    n = math.prod(shape)
    f = 5.0 * n * math.log2(n)
    return f / 2 if kind == "real" else f


def run(args):
    rng = np.random.default_rng(1)
    cores = os.cpu_count() or 1
    rows = []
    header = (f"{'shape':>14} {'kind':>7} {'workers':>7} {'numpy us':>11} {'scipy us':>11}"
              f" {'kavix us':>11} {'vs numpy':>8} {'vs scipy':>8}")
    print(f"kavix.bench: numpy {np.__version__}, scipy "
          f"{sfft and __import__('scipy').__version__}, {cores} cores, "
          f"best of {args.repeat} rounds")
    print(header)
    shapes = QUICK if args.quick else SHAPES
    for dims in args.dims:
        for kind in args.kinds:
            for shape in shapes[dims]:
                x = rng.standard_normal(shape)
                if kind == "complex":
                    x = x + 1j * rng.standard_normal(shape)
                x = kavix_malloc_copy(x)
                for w in args.workers:
                    workers = cores if w == -1 else w
                    calls = {name: (lambda f=f: f(x))
                             for name, f in contenders(kind, workers).items()}
                    times = seconds_per_call(calls, args.repeat)
                    kfft.cache_clear()  # bounded memory across the large shapes
                    row = {"shape": "x".join(map(str, shape)), "dims": dims, "kind": kind,
                           "workers": workers, "flops": flops(shape, kind)}
                    row.update({name: t * 1e6 for name, t in times.items()})
                    rows.append(row)
                    vs_scipy = (f"{row['scipy'] / row['kavix']:8.2f}" if "scipy" in row
                                else f"{'-':>8}")
                    print(f"{row['shape']:>14} {kind:>7} {workers:>7} {row['numpy']:11.1f} "
                          f"{row.get('scipy', float('nan')):11.1f} {row['kavix']:11.1f} "
                          f"{row['numpy'] / row['kavix']:8.2f} {vs_scipy}", flush=True)
    return rows


def write_csv(rows, path):
    names = ["shape", "dims", "kind", "workers", "numpy", "scipy", "kavix"]
    with open(path, "w") as f:
        f.write(",".join(n if n in ("shape", "dims", "kind", "workers") else n + "_us"
                         for n in names) + "\n")
        for r in rows:
            f.write(",".join(str(r.get(n, "")) for n in names) + "\n")


def read_csv(path):
    """The rows write_csv wrote."""
    rows = []
    with open(path) as f:
        names = f.readline().strip().split(",")
        for line in f:
            values = dict(zip(names, line.strip().split(",")))
            row = {"shape": values["shape"], "dims": int(values["dims"]), "kind": values["kind"],
                   "workers": int(values["workers"])}
            for name in ("numpy", "scipy", "kavix"):
                if values.get(name + "_us"):
                    row[name] = float(values[name + "_us"])
            row["flops"] = flops(tuple(int(v) for v in row["shape"].split("x")), row["kind"])
            rows.append(row)
    return rows


def write_svg(rows, path):
    """One panel per dimension and kind: mflops of each library by shape,
    solid at one worker, dashed at the most."""
    groups = []
    for r in rows:
        key = (r["dims"], r["kind"])
        if key not in groups:
            groups.append(key)
    width, panel_h, left, top = 760, 260, 70, 40
    height = top + len(groups) * (panel_h + 60)
    colours = {"numpy": "#1f77b4", "scipy": "#2ca02c", "kavix": "#d62728"}
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'font-family="sans-serif" font-size="12">',
           f'<text x="{width / 2}" y="20" text-anchor="middle" font-size="15">'
           f'kavix.fft, numpy.fft and scipy.fft from Python (mflops = 5 N log2 N / t_us; '
           f'real: half)</text>']
    for g, (dims, kind) in enumerate(groups):
        sub = [r for r in rows if (r["dims"], r["kind"]) == (dims, kind)]
        shapes = list(dict.fromkeys(r["shape"] for r in sub))
        y0 = top + g * (panel_h + 60)
        peak = max(r["flops"] / r[name] for r in sub for name in colours if name in r)
        ymax = 10 ** math.ceil(math.log10(peak * 1.05)) if peak > 0 else 1
        ymax = next(m * ymax / 10 for m in (1, 2, 5, 10) if m * ymax / 10 >= peak)
        plot_w = width - left - 140

        def px(i):
            return left + (plot_w * (i + 0.5) / len(shapes))

        def py(v):
            return y0 + panel_h - panel_h * v / ymax

        out.append(f'<text x="{left}" y="{y0 - 8}" font-size="13">{dims}D {kind}</text>')
        out.append(f'<rect x="{left}" y="{y0}" width="{plot_w}" height="{panel_h}" '
                   f'fill="none" stroke="#888"/>')
        for t in range(6):
            v = ymax * t / 5
            out.append(f'<text x="{left - 6}" y="{py(v) + 4}" text-anchor="end">{v:.0f}</text>')
            out.append(f'<line x1="{left}" x2="{left + plot_w}" y1="{py(v)}" y2="{py(v)}" '
                       f'stroke="#eee"/>')
        for i, s in enumerate(shapes):
            out.append(f'<text x="{px(i)}" y="{y0 + panel_h + 16}" text-anchor="middle">{s}</text>')
        legend = 0
        for name, colour in colours.items():
            for workers in sorted({r["workers"] for r in sub}):
                pts = [(px(shapes.index(r["shape"])), py(r["flops"] / r[name]))
                       for r in sub if r["workers"] == workers and name in r]
                if not pts:
                    continue
                dash = "" if workers == 1 else ' stroke-dasharray="6,4"'
                out.append(f'<polyline fill="none" stroke="{colour}" stroke-width="2"{dash} '
                           f'points="{" ".join(f"{x:.1f},{y:.1f}" for x, y in pts)}"/>')
                ly = y0 + 14 + 16 * legend
                out.append(f'<line x1="{left + plot_w + 10}" x2="{left + plot_w + 34}" y1="{ly}" '
                           f'y2="{ly}" stroke="{colour}" stroke-width="2"{dash}/>')
                out.append(f'<text x="{left + plot_w + 40}" y="{ly + 4}">{name}, {workers} '
                           f'worker{"s" if workers > 1 else ""}</text>')
                legend += 1
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m kavix.bench", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--dims", type=int, nargs="+", default=[1, 2, 3], choices=[1, 2, 3])
    parser.add_argument("--kinds", nargs="+", default=["complex", "real"],
                        choices=["complex", "real"])
    parser.add_argument("--workers", type=int, nargs="+", default=[1, -1],
                        help="worker counts; -1 is every core")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--quick", action="store_true", help="a few small shapes only")
    parser.add_argument("--csv")
    parser.add_argument("--plot", help="an SVG file")
    parser.add_argument("--from-csv", nargs="+", metavar="FILE",
                        help="no run: the rows of these files, written to --csv and --plot")
    args = parser.parse_args(argv)
    if args.from_csv:
        rows = [r for path in args.from_csv for r in read_csv(path)]
        rows.sort(key=lambda r: (r["dims"], r["kind"] != "complex", r["flops"], r["workers"]))
        if args.csv:
            write_csv(rows, args.csv)
        if args.plot:
            write_svg(rows, args.plot)
        return 0
    for path in (args.csv, args.plot):  # fail before the run, not after
        if path:
            open(path, "a").close()
    rows = run(args)
    if args.csv:
        write_csv(rows, args.csv)
    if args.plot:
        write_svg(rows, args.plot)
    return 0


if __name__ == "__main__":
    sys.exit(main())
