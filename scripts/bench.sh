#!/usr/bin/env bash
# Builds the benchmarks in Release, runs them and prints one table: the
# processor's cost per sample and real-time factor per case, next to the
# framework's compressor, and the time of one learning analysis per class;
# then the cost of one full frame of the editor window with the software
# renderer, against one opaque fill of the window in the same run.
#
#   ./scripts/bench.sh              build, run and print the table
#
# FLINTLOW_BENCH_BUILD_DIR chooses the build directory (default: build-bench/);
# FLINTLOW_BENCH_REPETITIONS the repetitions whose median is shown (default 3).
# The raw results stay in that directory as bench-processor.json,
# bench-numerics.json and bench-editor.json.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FLINTLOW_BENCH_BUILD_DIR:-$root/build-bench}"
repetitions="${FLINTLOW_BENCH_REPETITIONS:-3}"

"$root/scripts/setup.sh"

cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DFLINTLOW_BUILD_BENCHMARKS=ON \
    -DFLINTLOW_BUILD_TESTS=OFF \
    -DFLINTLOW_BUILD_HOSTING=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target flintlow_bench_processor flintlow_bench_numerics flintlow_bench_editor >&2

processor_json="$build/bench-processor.json"
numerics_json="$build/bench-numerics.json"
editor_json="$build/bench-editor.json"
common=(--benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true --benchmark_out_format=json)

echo "Running the processor benchmarks..." >&2
"$build/bench/flintlow_bench_processor" "${common[@]}" --benchmark_out="$processor_json" >/dev/null
echo "Running the analysis benchmarks..." >&2
"$build/bench/flintlow_bench_numerics" "${common[@]}" --benchmark_out="$numerics_json" \
    --benchmark_filter='BM_Analyse(Transient|Sustained|Neither)$' >/dev/null
echo "Running the editor painting benchmarks..." >&2
"$build/bench/flintlow_bench_editor" "${common[@]}" --benchmark_out="$editor_json" >/dev/null

python3 - "$processor_json" "$numerics_json" "$repetitions" "$editor_json" <<'PYTHON'
import json
import sys

RATE = 48000.0           # the benchmarks' sample rate
CAPTURE_SECONDS = 8.0    # length of the analysed captures

def medians(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for run in data["benchmarks"]:
        if run.get("error_occurred"):
            sys.exit(f"benchmark {run['name']} failed: {run.get('error_message', '')}")
        # With repetitions the median stands for the benchmark; a single run is its own.
        if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
            continue
        runs[run["run_name"]] = run
    return data["context"], runs

context, processor = medians(sys.argv[1])
_, numerics = medians(sys.argv[2])

def ns_per_sample(name):
    return processor[name]["ns_per_sample"]

framework = ns_per_sample("frameworkCompressorBlocks")
cases = [
    ("listening (not learned)", "processorBlocks/notLearned:0"),
    ("learned, transient", "processorBlocks/learnedTransient:1"),
    ("learned, sustained", "processorBlocks/learnedSustained:2"),
    ("silence tail", "processorBlocks/silenceTail:3"),
    ("silence tail, chain without denormal guard", "processorBlocks/silenceTailNoDenormalGuard:4"),
    ("juce::dsp::Compressor", "frameworkCompressorBlocks"),
]
analyses = [
    ("analysis, transient capture", "BM_AnalyseTransient"),
    ("analysis, sustained capture", "BM_AnalyseSustained"),
    ("analysis, neither class", "BM_AnalyseNeither"),
]
to_ms = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}

rows = []
for label, name in cases:
    ns = ns_per_sample(name)
    note = ""
    if "subnormal_state" in processor[name]:
        note = "state subnormal" if processor[name]["subnormal_state"] >= 0.5 else "state flushed to 0"
    rows.append((label, f"{ns:.2f} ns/sample", f"{1e9 / (ns * RATE):.0f}", f"{ns / framework:.2f}", note))
for label, name in analyses:
    ms = numerics[name]["real_time"] * to_ms[numerics[name]["time_unit"]]
    rows.append((label, f"{ms:.1f} ms", f"{CAPTURE_SECONDS * 1e3 / ms:.0f}", "", f"{CAPTURE_SECONDS:.0f} s of capture"))

header = ("case", "time", "x real time", "x framework", "note")
widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
line = lambda r: "  ".join(str(c).ljust(w) if i in (0, 4) else str(c).rjust(w) for i, (c, w) in enumerate(zip(r, widths))).rstrip()

print(f"48 kHz stereo, 512-frame blocks; median of {sys.argv[3]} repetitions; "
      f"{context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} MHz; {context.get('date', '')}")
print(line(header))
print("  ".join("-" * w for w in widths))
for r in rows:
    print(line(r))

# The editor repaints its whole window on every timer tick, about 30 times a
# second; the ratio to an opaque fill of the window compares across machines.
_, editor = medians(sys.argv[4])
FRAME_RATE = 30.0
def ms(name):
    return editor[name]["real_time"] * to_ms[editor[name]["time_unit"]]
fill = ms("opaqueFill")
frames = [
    ("editor frame, overlay shown", "editorFrames/overlayShown"),
    ("editor frame, overlay hidden", "editorFrames/overlayHidden"),
    ("opaque fill of the window", "opaqueFill"),
]
rows = [(label, f"{ms(name):.3f} ms", f"{ms(name) / fill:.1f}", f"{ms(name) * FRAME_RATE / 10.0:.1f} %") for label, name in frames]
header = ("case", "per frame", "x fill", "core at 30 Hz")
widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
print()
print("500 x 340 window, framework software renderer, children included")
print(line(header))
print("  ".join("-" * w for w in widths))
for r in rows:
    print(line(r))
PYTHON
