#!/usr/bin/python3
"""Trustworthiness and run time of our UMAP routine against umap-learn.

Usage: compare.py UMAP_EMBED [REPEATS]

UMAP_EMBED is the umap_embed program of a release build. Both sides embed
scikit-learn's iris and digits data sets with the same settings; each side is
run REPEATS times (default 3) and the median time is reported. umap-learn is
warmed up once first, so its JIT compilation is not counted. Our time is the
routine's own, as umap_embed reports it (reading the CSV is not counted).
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import umap
from sklearn.datasets import load_digits, load_iris
from sklearn.manifold import trustworthiness

K = 15            # other points in each neighbourhood
MIN_DIST = 0.5
SPREAD = 1.0
EPOCHS = 500
SEED = 42
TRUST_NEIGHBOURS = 15


def ours(program, csv_path, config):
    out = subprocess.run([program, csv_path, json.dumps(config)], check=True, capture_output=True, text=True)
    seconds = next(float(l.split()[1]) for l in out.stderr.splitlines() if l.startswith("seconds:"))
    emb = np.array([[float(x) for x in line.split(",")] for line in out.stdout.splitlines()])
    return emb, seconds


def reference(data, seeded=True):
    # umap-learn counts the point itself among its neighbours. With a seed it
    # runs on one thread; without one it runs in parallel.
    model = umap.UMAP(n_neighbors=K + 1, min_dist=MIN_DIST, spread=SPREAD, n_epochs=EPOCHS,
                      learning_rate=1.0, negative_sample_rate=5, init="spectral",
                      random_state=SEED if seeded else None)
    start = time.perf_counter()
    emb = model.fit_transform(data)
    return emb, time.perf_counter() - start


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    program = sys.argv[1]
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    reference(load_iris().data)  # JIT warm-up
    reference(load_iris().data, seeded=False)
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        for name, loader in (("iris", load_iris), ("digits", load_digits)):
            data = loader().data.astype(np.float64)
            csv_path = os.path.join(tmp, name + ".csv")
            np.savetxt(csv_path, data, delimiter=",", fmt="%.17g")
            for optimiser in ("adam_parallel", "sgd"):
                config = {"k": K, "minDist": MIN_DIST, "spread": SPREAD, "nEpochs": EPOCHS, "seed": SEED,
                          "optimiser": optimiser}
                runs = [ours(program, csv_path, config) for _ in range(repeats)]
                trust = trustworthiness(data, runs[0][0], n_neighbors=TRUST_NEIGHBOURS)
                rows.append((name, "vorlent " + optimiser, trust, statistics.median(r[1] for r in runs)))
            for seeded in (True, False):
                runs = [reference(data, seeded) for _ in range(repeats)]
                trust = trustworthiness(data, runs[0][0], n_neighbors=TRUST_NEIGHBOURS)
                rows.append((name, "umap-learn " + ("seeded" if seeded else "parallel"), trust,
                             statistics.median(r[1] for r in runs)))
    print(f"{'data':8} {'embedding':26} {'trustworthiness':>16} {'seconds':>9}")
    for name, who, trust, seconds in rows:
        print(f"{name:8} {who:26} {trust:16.4f} {seconds:9.3f}")


if __name__ == "__main__":
    main()
