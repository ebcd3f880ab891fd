#!/usr/bin/env python3
"""Runs each workload with vl-engine and with every peer tool on the same data,
alternating tools run by run, and prints median wall time, peak RSS and the
ratio of vl-engine to each peer. Checks that every tool produced the same rows.

Usage: bench/peers/run.py [--engine PATH] [--before PATH] [--data DIR] [--runs N] [--cpus 0,1] [--only W1,W3]

--before runs an earlier vl-engine build in the same rotation, for before/after tables.
"""
import argparse
import csv
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PEERS_DIR = os.path.join(ROOT, "bench", ".peers")
DUCKDB_PACKAGE = "@duckdb/node-api@1.5.6-r.1"


def ensure_peers():
    """jq, miller and GNU time from Debian; DuckDB's library from its npm package."""
    missing = [p for p, exe in (("jq", "jq"), ("miller", "mlr"), ("time", "/usr/bin/time"))
               if shutil.which(exe) is None]
    if missing:
        sudo = [] if os.geteuid() == 0 else ["sudo"]
        subprocess.run(sudo + ["apt-get", "install", "-y", "-qq"] + missing, check=True)
    if shutil.which("node") and not os.path.isdir(os.path.join(PEERS_DIR, "node_modules", "@duckdb", "node-api")):
        os.makedirs(PEERS_DIR, exist_ok=True)
        subprocess.run(["npm", "install", "--no-audit", "--no-fund", "--prefix", PEERS_DIR, DUCKDB_PACKAGE],
                       check=False, stdout=subprocess.DEVNULL)


def duckdb_available():
    return os.path.isdir(os.path.join(PEERS_DIR, "node_modules", "@duckdb", "node-api"))


def duckdb_command(sql):
    script = (
        "import { DuckDBInstance } from '@duckdb/node-api';\n"
        "const db = await DuckDBInstance.create(':memory:');\n"
        "const con = await db.connect();\n"
        f"await con.run({json.dumps(sql)});\n"
    )
    path = os.path.join(PEERS_DIR, f"q{abs(hash(sql))}.mjs")
    with open(path, "w") as f:
        f.write(script)
    return ["node", path]


def workloads(data_dir, filter_value):
    csv_path = os.path.join(data_dir, "data.csv")
    json_path = os.path.join(data_dir, "data.json")
    columns = "{'id':'VARCHAR','date':'VARCHAR','category':'VARCHAR','city':'VARCHAR','amount':'VARCHAR'," \
              "'price':'VARCHAR','note':'VARCHAR','flag':'VARCHAR'}"
    read_csv = f"read_csv('{csv_path}', all_varchar=true, header=true)"
    read_json = f"read_json('{json_path}', format='array', columns={columns})"
    out = "TO '/dev/stdout' (FORMAT JSON)"
    return {
        "W1": {
            "about": "CSV -> every row as JSON lines",
            "query": f"SOURCE OPEN('{csv_path}')\n",
            "peers": {
                "mlr": ["mlr", "--icsv", "--ojsonl", "-S", "cat", csv_path],
                "duckdb": f"COPY (SELECT * FROM {read_csv}) {out}",
                "jq (JSON file)": ["jq", "-c", ".[]", json_path],
            },
        },
        "W2": {
            "about": "CSV -> FILTER category = one value",
            "query": f"SOURCE OPEN('{csv_path}')\nFILTER EQ(category, '{filter_value}')\n",
            "peers": {
                "mlr": ["mlr", "--icsv", "--ojsonl", "-S", "filter", f'$category == "{filter_value}"', csv_path],
                "duckdb": f"COPY (SELECT * FROM {read_csv} WHERE category = '{filter_value}') {out}",
            },
        },
        "W3": {
            "about": "CSV -> GROUP_BY category, SUM(amount), COUNT(amount)",
            "query": f"SOURCE OPEN('{csv_path}')\nGROUP_BY category MAP total = SUM(amount), n = COUNT(amount)\n",
            "peers": {
                "mlr": ["mlr", "--icsv", "--ojsonl", "stats1", "-a", "sum,count", "-f", "amount", "-g", "category",
                        "then", "rename", "amount_sum,total,amount_count,n", csv_path],
                "duckdb": f"COPY (SELECT category, SUM(CAST(amount AS BIGINT)) AS total, COUNT(amount) AS n "
                          f"FROM {read_csv} GROUP BY category) {out}",
            },
        },
        "W4": {
            "about": "CSV -> SORT_BY city, amount DESC (text order)",
            "query": f"SOURCE OPEN('{csv_path}')\nSORT_BY city, amount DESC\n",
            "ordered_by": ("city", "amount"),
            "peers": {
                "mlr": ["mlr", "--icsv", "--ojsonl", "-S", "sort", "-f", "city", "-r", "amount", csv_path],
                "duckdb": f"COPY (SELECT * FROM {read_csv} ORDER BY city, amount DESC) {out}",
            },
        },
        "W5": {
            "about": "JSON array file -> FILTER -> JSON lines",
            "query": f"SOURCE OPEN('{json_path}')\nFILTER EQ(category, '{filter_value}')\n",
            "peers": {
                "jq": ["jq", "-c", f'.[] | select(.category == "{filter_value}")', json_path],
                "mlr": ["mlr", "--ijson", "--ojsonl", "-S", "filter", f'$category == "{filter_value}"', json_path],
                "duckdb": f"COPY (SELECT * FROM {read_json} WHERE category = '{filter_value}') {out}",
            },
        },
    }


def run_once(command, cpus, out_path):
    # GNU time reports the peak RSS of the command itself; the rusage of a
    # forked child would start from this script's own (large) peak.
    if cpus:
        command = ["taskset", "-c", cpus] + command
    command = ["/usr/bin/time", "-f", "%M"] + command
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        proc = subprocess.run(command, stdout=out, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
    err = proc.stderr.decode(errors="replace")
    if proc.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed ({proc.returncode}): {err[-2000:]}")
    return elapsed, int(err.strip().splitlines()[-1]) / 1024.0  # MiB


def normalise(value):
    """Compares across tools that type values differently: every scalar as text."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, float) and value.is_integer():
        return str(int(value))
    if isinstance(value, (int, float)):
        return str(value)
    if value is None:
        return ""
    return value


def read_rows(path, engine_output):
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            obj = json.loads(line)
            if engine_output:
                if obj.get("type") == "batch":
                    rows.extend(obj["rows"])
            else:
                rows.append(obj)
    return [{k: normalise(v) for k, v in r.items()} for r in rows]


def same_rows(ours, theirs, ordered_by):
    key = lambda r: json.dumps(r, sort_keys=True)
    if sorted(map(key, ours)) != sorted(map(key, theirs)):
        return False
    if ordered_by:
        pick = lambda r: tuple(r.get(k) for k in ordered_by)
        return [pick(r) for r in ours] == [pick(r) for r in theirs]
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--engine", default=os.path.join(ROOT, "build-release", "engine", "vl-engine"))
    parser.add_argument("--before", default="", help="an earlier vl-engine build to compare with")
    parser.add_argument("--data", default=os.path.join(ROOT, "bench", "data"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--cpus", default="", help="taskset CPU list, e.g. 0,1")
    parser.add_argument("--only", default="")
    args = parser.parse_args()

    if not os.path.exists(os.path.join(args.data, "data.csv")):
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "gen_data.py"), args.data], check=True)
    ensure_peers()
    with open(os.path.join(args.data, "data.csv"), newline="", encoding="utf-8") as f:
        filter_value = next(csv.DictReader(f))["category"]

    scratch = tempfile.mkdtemp(prefix="vorlent-peers-")
    selected = set(args.only.split(",")) if args.only else None
    print(f"cpus: {args.cpus or 'all'}; runs per tool: {args.runs}")
    print(f"{'workload':<9}{'tool':<16}{'median s':>10}{'peak MiB':>10}{'vl/peer':>9}  rows")
    for name, w in workloads(args.data, filter_value).items():
        if selected and name not in selected:
            continue
        query_path = os.path.join(scratch, f"{name}.vl")
        with open(query_path, "w") as f:
            f.write(w["query"])
        tools = {"vl-engine": [args.engine, "stream", "--query", query_path]}
        if args.before:
            tools["vl-engine before"] = [args.before, "stream", "--query", query_path]
        for peer, command in w["peers"].items():
            if isinstance(command, str):
                if not duckdb_available():
                    continue
                command = duckdb_command(command)
            elif shutil.which(command[0]) is None:
                continue
            tools[peer] = command
        times = {t: [] for t in tools}
        rss = {t: 0.0 for t in tools}
        outputs = {t: os.path.join(scratch, f"{name}-{t.replace(' ', '-')}.out") for t in tools}
        for _ in range(args.runs):
            for tool, command in tools.items():  # A B A B: no tool always runs on a warm cache
                elapsed, peak = run_once(command, args.cpus, outputs[tool])
                times[tool].append(elapsed)
                rss[tool] = max(rss[tool], peak)
        ours = read_rows(outputs["vl-engine"], True)
        ours_median = statistics.median(times["vl-engine"])
        for tool in tools:
            median = statistics.median(times[tool])
            if tool == "vl-engine":
                ratio, check = "", f"{len(ours)}"
            else:
                ratio = f"{ours_median / median:.2f}"
                earlier_engine = tool.startswith("vl-engine")
                theirs = read_rows(outputs[tool], earlier_engine)
                # An earlier build of ours must give the very same rows in the very same order.
                same = ours == theirs if earlier_engine else same_rows(ours, theirs, w.get("ordered_by"))
                check = "same" if same else f"DIFFERENT ({len(theirs)})"
            print(f"{name:<9}{tool:<16}{median:>10.3f}{rss[tool]:>10.0f}{ratio:>9}  {check}")
        sys.stdout.flush()
    shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
