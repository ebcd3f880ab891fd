#!/usr/bin/env python3
"""Runs each workload with vl-engine and with every peer tool on the same data,
alternating tools run by run, and prints per tool the median wall time, the
median CPU seconds (user + system), the peak RSS and the ratio of vl-engine to
that tool and to the best peer. Checks that every tool produced the same rows.

Usage: bench/peers/run.py [--engine PATH] [--before PATH] [--data DIR] [--runs N]
                          [--cores N | --cpus LIST] [--rows N] [--only W1,W3]
                          [--peers duckdb,polars,chdb,mlr,jq] [--markdown]

--before runs an earlier vl-engine build in the same rotation, for before/after tables.
--cores 2 pins every tool to the first two CPUs (taskset) and tells the peers
  to use two threads (DuckDB `SET threads`, POLARS_MAX_THREADS, chDB max_threads).
--rows 10000000 uses (and if missing writes) a data set of that many rows in
  bench/data/<rows>/ and runs W1, W3, W4 and W5 unless --only says otherwise.
Rows are compared in full (as text, ignoring how each tool types them, and in
order where the workload sorts); an output beyond --check-bytes (1 GiB) only by
its row count, since reading 10M rows in Python takes longer than the runs.
Each workload runs its first tool once untimed, then the timed runs, then
each tool once more, untimed, for the rows to check.
"""
import argparse
import csv
import hashlib
import json
import multiprocessing
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PEERS_DIR = os.path.join(ROOT, "bench", ".peers")
# npm packages, only ever used here as benchmark peers. The Polars binding's
# native part is an optional dependency that npm does not always pick; it is
# named outright.
NPM_PACKAGES = {
    "duckdb": ("@duckdb/node-api", ["@duckdb/node-api@1.5.6-r.1"]),
    "polars": ("nodejs-polars", ["nodejs-polars@0.26.1", "nodejs-polars-linux-x64-gnu@0.26.1"]),
    "chdb": ("chdb", ["chdb@3.4.0"]),
}
ALL_PEERS = ["duckdb", "polars", "chdb", "mlr", "jq"]
COLUMNS = ["id", "date", "category", "city", "amount", "price", "note", "flag"]
# Peers whose memory grows beyond what a shared machine can spare at 10M rows.
TOO_BIG = {
    ("W5", "polars"): "its eager reader of a JSON array file peaks near 1.5 GiB per million rows",
    ("W5", "mlr"): "it peaks near 4 GiB per million rows",
    ("W5", "jq"): "it holds the whole parsed file, near 1 GiB per million rows",
}


def npm_available(peer):
    return os.path.isdir(os.path.join(PEERS_DIR, "node_modules", NPM_PACKAGES[peer][0]))


def ensure_peers(peers):
    """jq, miller and GNU time from Debian; DuckDB, Polars and chDB from their npm packages."""
    wanted = [("time", "/usr/bin/time")] + [(p, exe) for p, exe in (("jq", "jq"), ("miller", "mlr"))
                                            if exe in peers]
    missing = [p for p, exe in wanted if shutil.which(exe) is None]
    if missing:
        sudo = [] if os.geteuid() == 0 else ["sudo"]
        subprocess.run(sudo + ["apt-get", "install", "-y", "-qq"] + missing, check=True)
    if shutil.which("node") is None:
        return
    for peer in peers:
        if peer in NPM_PACKAGES and not npm_available(peer):
            os.makedirs(PEERS_DIR, exist_ok=True)
            # A package whose install needs more than the npm registry may
            # fail; the runs go on without that peer.
            subprocess.run(["npm", "install", "--no-audit", "--no-fund", "--prefix", PEERS_DIR]
                           + NPM_PACKAGES[peer][1], check=False, stdout=subprocess.DEVNULL)
            if not npm_available(peer):
                print(f"note: {peer} could not be installed from npm; running without it", file=sys.stderr)


def node_script(name, body):
    path = os.path.join(PEERS_DIR, f"{name}-{hashlib.sha1(body.encode()).hexdigest()[:12]}.mjs")
    with open(path, "w") as f:
        f.write(body)
    return ["node", path]


def duckdb_command(sql, threads):
    setup = f"await con.run('SET threads = {threads}');\n" if threads else ""
    return node_script("duckdb", (
        "import { DuckDBInstance } from '@duckdb/node-api';\n"
        "const db = await DuckDBInstance.create(':memory:');\n"
        "const con = await db.connect();\n"
        f"{setup}"
        f"await con.run({json.dumps(sql)});\n"
    ))


def chdb_command(sql, threads):
    # Written straight to standard output: a result held as one JavaScript
    # string would not fit V8's string limit at 10M rows.
    settings = f" SETTINGS max_threads = {threads}" if threads else ""
    sql = f"{sql} INTO OUTFILE '/dev/stdout' APPEND FORMAT JSONEachRow{settings}"
    return node_script("chdb", (
        "import { query } from 'chdb';\n"
        f"query({json.dumps(sql)}, 'JSONEachRow');\n"
    ))


def polars_command(body):
    # POLARS_MAX_THREADS is set in the environment of the run (see run_once).
    return node_script("polars", (
        "import pl from 'nodejs-polars';\n"
        f"const out = {body};\n"
        "out.writeJSON('/dev/stdout', { format: 'lines' });\n"
    ))


def workloads(data_dir, filter_value):
    csv_path = os.path.join(data_dir, "data.csv")
    json_path = os.path.join(data_dir, "data.json")
    columns = "{" + ",".join(f"'{c}':'VARCHAR'" for c in COLUMNS) + "}"
    read_csv = f"read_csv('{csv_path}', all_varchar=true, header=true)"
    read_json = f"read_json('{json_path}', format='array', columns={columns})"
    out = "TO '/dev/stdout' (FORMAT JSON)"
    structure = ", ".join(f"{c} String" for c in COLUMNS)
    ch_csv = f"file('{csv_path}', 'CSVWithNames', '{structure}')"
    ch_json = f"file('{json_path}', 'JSONEachRow', '{structure}')"
    pl_csv = f"pl.scanCSV({json.dumps(csv_path)}, {{ inferSchemaLength: 0 }})"
    pl_json = f"pl.readJSON({json.dumps(json_path)}, {{ format: 'json' }})"
    pl_filter = f"filter(pl.col('category').eq(pl.lit({json.dumps(filter_value)})))"
    return {
        "W1": {
            "about": "CSV -> every row as JSON lines",
            "query": f"SOURCE OPEN('{csv_path}')\n",
            "peers": {
                "duckdb": ("duckdb", f"COPY (SELECT * FROM {read_csv}) {out}"),
                "polars": ("polars", f"{pl_csv}.collectSync()"),
                "chdb": ("chdb", f"SELECT * FROM {ch_csv}"),
                "mlr": ("mlr", ["mlr", "--icsv", "--ojsonl", "-S", "cat", csv_path]),
                "jq (JSON file)": ("jq", ["jq", "-c", ".[]", json_path]),
            },
        },
        "W2": {
            "about": "CSV -> FILTER category = one value",
            "query": f"SOURCE OPEN('{csv_path}')\nFILTER EQ(category, '{filter_value}')\n",
            "peers": {
                "duckdb": ("duckdb", f"COPY (SELECT * FROM {read_csv} WHERE category = '{filter_value}') {out}"),
                "polars": ("polars", f"{pl_csv}.{pl_filter}.collectSync()"),
                "chdb": ("chdb", f"SELECT * FROM {ch_csv} WHERE category = '{filter_value}'"),
                "mlr": ("mlr", ["mlr", "--icsv", "--ojsonl", "-S", "filter", f'$category == "{filter_value}"',
                                csv_path]),
            },
        },
        "W3": {
            "about": "CSV -> GROUP_BY category, SUM(amount), COUNT(amount)",
            "query": f"SOURCE OPEN('{csv_path}')\nGROUP_BY category MAP total = SUM(amount), n = COUNT(amount)\n",
            "peers": {
                "duckdb": ("duckdb", f"COPY (SELECT category, SUM(CAST(amount AS BIGINT)) AS total, "
                                     f"COUNT(amount) AS n FROM {read_csv} GROUP BY category) {out}"),
                "polars": ("polars", f"{pl_csv}.groupBy('category').agg(pl.col('amount').cast(pl.Int64).sum()"
                                     f".alias('total'), pl.col('amount').count().alias('n')).collectSync()"),
                "chdb": ("chdb", f"SELECT category, SUM(toInt64(amount)) AS total, COUNT(amount) AS n "
                                 f"FROM {ch_csv} GROUP BY category"),
                "mlr": ("mlr", ["mlr", "--icsv", "--ojsonl", "stats1", "-a", "sum,count", "-f", "amount",
                                "-g", "category", "then", "rename", "amount_sum,total,amount_count,n", csv_path]),
            },
        },
        "W4": {
            "about": "CSV -> SORT_BY city, amount DESC (text order)",
            "query": f"SOURCE OPEN('{csv_path}')\nSORT_BY city, amount DESC\n",
            "ordered_by": ("city", "amount"),
            "peers": {
                "duckdb": ("duckdb", f"COPY (SELECT * FROM {read_csv} ORDER BY city, amount DESC) {out}"),
                "polars": ("polars", f"{pl_csv}.sort(['city', 'amount'], [false, true]).collectSync()"),
                "chdb": ("chdb", f"SELECT * FROM {ch_csv} ORDER BY city, amount DESC"),
                "mlr": ("mlr", ["mlr", "--icsv", "--ojsonl", "-S", "sort", "-f", "city", "-r", "amount", csv_path]),
            },
        },
        "W5": {
            "about": "JSON array file -> FILTER -> JSON lines",
            "query": f"SOURCE OPEN('{json_path}')\nFILTER EQ(category, '{filter_value}')\n",
            "peers": {
                "duckdb": ("duckdb", f"COPY (SELECT * FROM {read_json} WHERE category = '{filter_value}') {out}"),
                "polars": ("polars", f"{pl_json}.{pl_filter}"),
                "chdb": ("chdb", f"SELECT * FROM {ch_json} WHERE category = '{filter_value}'"),
                "jq": ("jq", ["jq", "-c", f'.[] | select(.category == "{filter_value}")', json_path]),
                "mlr": ("mlr", ["mlr", "--ijson", "--ojsonl", "-S", "filter", f'$category == "{filter_value}"',
                                json_path]),
            },
        },
    }


def peer_command(kind, spec, threads):
    if kind == "duckdb":
        return duckdb_command(spec, threads) if npm_available("duckdb") else None
    if kind == "chdb":
        return chdb_command(spec, threads) if npm_available("chdb") else None
    if kind == "polars":
        return polars_command(spec) if npm_available("polars") else None
    return spec if shutil.which(spec[0]) else None


def run_once(command, cpus, threads, out_path):
    """Wall seconds, CPU seconds (user + system) and peak RSS in MiB of one run."""
    # GNU time reports on the command itself; the rusage of a forked child
    # would start from this script's own (large) peak.
    if cpus:
        command = ["taskset", "-c", cpus] + command
    command = ["/usr/bin/time", "-f", "%U %S %M"] + command
    env = dict(os.environ)
    if threads:
        env["POLARS_MAX_THREADS"] = str(threads)
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        proc = subprocess.run(command, stdout=out, stderr=subprocess.PIPE, env=env)
        elapsed = time.perf_counter() - start
    err = proc.stderr.decode(errors="replace")
    if proc.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed ({proc.returncode}): {err[-2000:]}")
    user, system, peak = err.strip().splitlines()[-1].split()
    return elapsed, float(user) + float(system), int(peak) / 1024.0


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


# Rows are compared by digests, so that outputs of 10M rows need not be held:
# the multiset of rows as a sum of row hashes, and the order of the rows (or
# of their sort columns) as a polynomial hash that pieces of the file combine.
MOD = (1 << 61) - 1
BASE = 1_000_003


def row_hash(text):
    return int.from_bytes(hashlib.blake2b(text.encode(), digest_size=8).digest(), "little")


def digest_piece(task):
    path, start, end, engine_output, ordered_by = task
    count, total, order = 0, 0, 0
    with open(path, "rb") as f:
        f.seek(start)
        data = f.read(end - start)
    for line in data.split(b"\n"):
        if not line.strip():
            continue
        obj = json.loads(line)
        if engine_output:
            if obj.get("type") != "batch":
                continue
            rows = obj["rows"]
        else:
            rows = [obj]
        for r in rows:
            r = {k: normalise(v) for k, v in r.items()} if isinstance(r, dict) else normalise(r)
            count += 1
            total = (total + row_hash(json.dumps(r, sort_keys=True))) % MOD
            picked = [r.get(k) for k in ordered_by] if ordered_by else r
            order = (order * BASE + row_hash(json.dumps(picked, sort_keys=True))) % MOD
    return count, total, order


def digest(pool, path, engine_output, ordered_by):
    """(row count, multiset hash, order hash) of an output file."""
    size = os.path.getsize(path)
    piece = max(1 << 22, size // 64)
    bounds = [0]
    with open(path, "rb") as f:
        while bounds[-1] + piece < size:
            f.seek(bounds[-1] + piece)
            f.readline()
            if f.tell() >= size:
                break
            bounds.append(f.tell())
    bounds.append(size)
    tasks = [(path, a, b, engine_output, ordered_by) for a, b in zip(bounds, bounds[1:])]
    count, total, order = 0, 0, 0
    for c, t, o in pool.map(digest_piece, tasks):
        count += c
        total = (total + t) % MOD
        order = (order * pow(BASE, c, MOD) + o) % MOD
    return count, total, order


def count_rows(path, engine_output):
    """Only the row count: from the done line of ours, from the lines of a peer's."""
    if engine_output:
        with open(path, "rb") as f:
            f.seek(max(0, os.path.getsize(path) - 4096))
            return json.loads(f.read().splitlines()[-1])["rowCount"], None, None
    count = 0
    with open(path, "rb") as f:
        while block := f.read(1 << 24):
            count += block.count(b"\n")
    return count, None, None


def same_rows(ours, theirs, ordered):
    if ours[1] is None or theirs[1] is None:
        return ours[0] == theirs[0]
    return ours[:2] == theirs[:2] and (not ordered or ours[2] == theirs[2])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--engine", default=os.path.join(ROOT, "build-release", "engine", "vl-engine"))
    parser.add_argument("--before", default="", help="an earlier vl-engine build to compare with")
    parser.add_argument("--before-label", default="vl-engine before")
    parser.add_argument("--data", default="", help="data folder (default bench/data, or bench/data/<rows>)")
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--cores", type=int, default=0, help="pin to the first N CPUs, peers told N threads")
    parser.add_argument("--cpus", default="", help="taskset CPU list, e.g. 0,1 (peers not told)")
    parser.add_argument("--only", default="")
    parser.add_argument("--peers", default=",".join(ALL_PEERS))
    parser.add_argument("--check-bytes", type=int, default=1 << 30,
                        help="outputs larger than this are compared by row count only")
    parser.add_argument("--markdown", action="store_true", help="also print the figures as a Markdown table")
    args = parser.parse_args()

    data = args.data or os.path.join(ROOT, "bench", "data", *([] if args.rows == 1_000_000 else [str(args.rows)]))
    if not os.path.exists(os.path.join(data, "data.csv")):
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "gen_data.py"), data, str(args.rows)],
                       check=True)
    peers = [p for p in args.peers.split(",") if p]
    ensure_peers(peers)
    with open(os.path.join(data, "data.csv"), newline="", encoding="utf-8") as f:
        filter_value = next(csv.DictReader(f))["category"]
    cpus = args.cpus or (f"0-{args.cores - 1}" if args.cores else "")
    threads = args.cores or 0

    scratch = tempfile.mkdtemp(prefix="vorlent-peers-")
    if args.only:
        selected = set(args.only.split(","))
    else:
        selected = {"W1", "W3", "W4", "W5"} if args.rows >= 10_000_000 else None
    print(f"data: {data}; cpus: {cpus or 'all'}; peer threads: {threads or 'default'}; runs per tool: {args.runs}")
    print(f"{'workload':<9}{'tool':<18}{'median s':>9}{'min s':>8}{'max s':>8}{'CPU s':>8}{'peak MiB':>9}"
          f"{'vl/tool':>8}  rows")
    table = []
    pool = multiprocessing.Pool()
    for name, w in workloads(data, filter_value).items():
        if selected and name not in selected:
            continue
        query_path = os.path.join(scratch, f"{name}.vl")
        with open(query_path, "w") as f:
            f.write(w["query"])
        tools = {"vl-engine": [args.engine, "stream", "--query", query_path]}
        if args.before:
            tools[args.before_label] = [args.before, "stream", "--query", query_path]
        engines = set(tools)
        for tool, (kind, spec) in w["peers"].items():
            if kind not in peers:
                continue
            if (name, kind) in TOO_BIG and args.rows > 1_000_000:
                print(f"note: {tool} left out of {name} at {args.rows} rows: {TOO_BIG[(name, kind)]}")
                continue
            command = peer_command(kind, spec, threads)
            if command is not None:
                tools[tool] = command
        # The workload's input read once untimed: otherwise whichever tool
        # runs first pays for a file that an earlier workload's large peers
        # pushed out of the page cache.
        input_path = os.path.join(data, "data.json" if name == "W5" else "data.csv")
        with open(input_path, "rb") as f:
            while f.read(1 << 24):
                pass
        walls = {t: [] for t in tools}
        cpu = {t: [] for t in tools}
        rss = {t: 0.0 for t in tools}
        out_path = os.path.join(scratch, "out")
        names = list(tools)
        # On a virtual machine that hands free memory back to its host, a run
        # that starts after a pause (reading the input above, digesting an
        # output) waits while the host maps that memory again: W4 at 10M rows
        # took 7-8 s after 40 s idle against 5 s right after another run,
        # with twice the system time. So one untimed run comes first, the
        # timed runs follow one another with no pause, and the rows are
        # checked in a round of their own once they are over.
        run_once(tools[names[0]], cpus, threads, out_path)
        os.remove(out_path)
        for run in range(args.runs):
            # Each round in an order of its own, the same from one call to
            # the next: no tool always runs first, nor always right after the
            # same tool. A tool that runs after one that left gigabytes to
            # reclaim starts slower; turning one order (A B C, B C A, C A B)
            # kept every tool right after the same one: at 10M rows vl-engine,
            # after chDB, took up to 0.70 s for W3 where the build before,
            # always after vl-engine, took 0.40-0.42 s with the same code for
            # that workload.
            for tool in random.Random(run).sample(names, len(names)):
                elapsed, seconds, peak = run_once(tools[tool], cpus, threads, out_path)
                walls[tool].append(elapsed)
                cpu[tool].append(seconds)
                rss[tool] = max(rss[tool], peak)
                os.remove(out_path)
        digests = {}
        for tool in names:  # the output is not kept
            run_once(tools[tool], cpus, threads, out_path)
            engine_output = tool in engines
            if os.path.getsize(out_path) > args.check_bytes:
                digests[tool] = count_rows(out_path, engine_output)
            else:
                digests[tool] = digest(pool, out_path, engine_output, w.get("ordered_by"))
            os.remove(out_path)
        ours = digests["vl-engine"]
        ours_median = statistics.median(walls["vl-engine"])
        peer_medians = [statistics.median(walls[t]) for t in tools if t not in engines]
        best = min(peer_medians) if peer_medians else None
        for tool in tools:
            median = statistics.median(walls[tool])
            if tool == "vl-engine":
                ratio, check = "", f"{ours[0]}"
            else:
                ratio = f"{ours_median / median:.2f}"
                # An earlier build of ours must give the very same rows in the very same order.
                same = same_rows(ours, digests[tool], tool in engines or w.get("ordered_by"))
                counted = digests[tool][1] is None or ours[1] is None
                check = ("same count" if counted else "same") if same else f"DIFFERENT ({digests[tool][0]})"
            row = (name, tool, median, min(walls[tool]), max(walls[tool]), statistics.median(cpu[tool]), rss[tool],
                   ratio, check)
            table.append(row + (f"{ours_median / best:.2f}" if tool == "vl-engine" and best else "",))
            print(f"{name:<9}{tool:<18}{median:>9.3f}{row[3]:>8.3f}{row[4]:>8.3f}{row[5]:>8.2f}{rss[tool]:>9.0f}"
                  f"{ratio:>8}  {check}" + (f"  (vl / best peer {table[-1][-1]})" if table[-1][-1] else ""))
        sys.stdout.flush()
    pool.close()
    shutil.rmtree(scratch, ignore_errors=True)
    if args.markdown:
        print()
        print("| workload | tool | median s | min-max s | CPU s | peak MiB | vl-engine / tool |")
        print("|---|---|---|---|---|---|---|")
        for name, tool, median, low, high, seconds, peak, ratio, check, best_ratio in table:
            shown = f"**{best_ratio}** (best peer)" if best_ratio else ratio
            print(f"| {name} | {tool} | {median:.2f} | {low:.2f}-{high:.2f} | {seconds:.2f} | {peak:.0f} | {shown} |")


if __name__ == "__main__":
    main()
