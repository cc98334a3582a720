"""Turns Google Benchmark JSON (stdin) into lines "name value unit"."""
import json
import sys

RATE_UNITS = {"items_per_second": "items/s", "bytes_per_second": "B/s"}


def main():
    raw = sys.stdin.read()
    if not raw.strip():  # a program whose benchmarks all fell to the filter prints nothing
        return
    data = json.loads(raw)
    for b in data.get("benchmarks", []):
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "mean":
            continue
        name = b["name"].replace(" ", "_")
        unit = b.get("time_unit", "ns")
        print(f"{name} {b['real_time']:.4g} {unit}")
        for key, value in b.items():
            if key in RATE_UNITS:
                print(f"{name}.{key} {value:.4g} {RATE_UNITS[key]}")
        # User counters appear as extra top-level keys; a name "x_MBps" has the unit "MB/s".
        known = {"name", "family_index", "per_family_instance_index", "run_name", "run_type", "repetitions",
                 "repetition_index", "threads", "iterations", "real_time", "cpu_time", "time_unit",
                 "aggregate_name", "aggregate_unit", "label", "error_occurred", "error_message"}
        for key, value in b.items():
            if key in known or key in RATE_UNITS or not isinstance(value, (int, float)):
                continue
            base, _, suffix = key.rpartition("_")
            if base and suffix.endswith("ps"):
                print(f"{name}.{base} {value:.4g} {suffix[:-2]}/s")
            elif base:
                print(f"{name}.{base} {value:.4g} {suffix}")
            else:
                print(f"{name}.{key} {value:.4g} 1")


if __name__ == "__main__":
    main()
