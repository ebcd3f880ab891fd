#!/usr/bin/env python3
"""Writes the benchmark data set: data.csv and data.json with the same rows.

Usage: gen_data.py [folder] [rows]   (default folder bench/data, 1,000,000 rows)

Columns: id, date, category, city, amount, price, note, flag. The JSON file is
one array of objects whose values are all texts, exactly as the CSV source
reads them. The rows are made in fixed parts of 100,000, each from its own
fixed seed, by a pool of worker processes; the output depends only on the row
count, so runs on different machines compare the same bytes.
"""

import datetime
import json
import multiprocessing
import os
import random
import sys

SEED = 20240601
PART_ROWS = 100_000

COLUMNS = ["id", "date", "category", "city", "amount", "price", "note", "flag"]

CATEGORIES = [
    f"{kind}-{grade}"
    for kind in ["books", "garden", "tools", "music", "games", "groceries", "sports", "toys", "office", "health"]
    for grade in ["basic", "standard", "premium", "outlet", "refurbished"]
]

# A few non-ASCII names keep the UTF-8 check of the reader honest.
CITIES = [
    "Berlin", "Paris", "Madrid", "Rome", "Vienna", "Prague", "Warsaw", "Lisbon", "Dublin", "Oslo",
    "Zürich", "Kraków", "São Paulo", "Malmö", "Besançon", "Genève", "Łódź", "Reykjavík",
    "Amsterdam", "Brussels", "Copenhagen", "Helsinki", "Stockholm", "Budapest", "Athens",
    "New York", "San Francisco", "Los Angeles", "Chicago", "Toronto",
]

# Some notes need quoting in CSV: a comma, a doubled quote, a line break.
NOTES = [
    "fast delivery requested", "gift wrap with a card", "call before delivery", "leave at the door",
    "fragile, handle with care", "second order this month", "paid in advance by transfer",
    "customer asked for an invoice", "deliver after 6pm", "no plastic packaging", "", "express",
    "returning customer", "wrap separately, please", 'the "blue" one, not the red one',
    "left at the neighbour's\nsecond floor", "discount applied at checkout", "check the address twice",
    "priority shipping", "birthday present for a friend",
]


def csv_field(text):
    if any(c in text for c in ',"\r\n'):
        return '"' + text.replace('"', '""') + '"'
    return text


def as_bytes(texts):
    return "\n".join(texts).encode().split(b"\n")


DATES = as_bytes((datetime.date(2020, 1, 1) + datetime.timedelta(days=d)).isoformat() for d in range(5 * 365))
CATEGORY_BYTES = as_bytes(CATEGORIES)
CSV_CITIES = [csv_field(c).encode() for c in CITIES]
CSV_NOTES = [csv_field(n).encode() for n in NOTES]
JSON_CITIES = [json.dumps(c, ensure_ascii=False).encode() for c in CITIES]
JSON_NOTES = [json.dumps(n, ensure_ascii=False).encode() for n in NOTES]
# Notes that need quoting are rarer than plain ones.
NOTE_WEIGHTS = [8 if n and csv_field(n) == n else 1 for n in NOTES]

CSV_ROW = b"%s,%s,%s,%s,%s,%s,%s,%s\n".__mod__
JSON_ROW = (b'{"id":"%s","date":"%s","category":"%s","city":%s,"amount":"%s","price":"%s",'
            b'"note":%s,"flag":"%s"}').__mod__


def make_part(bounds):
    """The CSV lines and the JSON objects (joined by ",\\n") of rows first..last-1."""
    first, last = bounds
    rows = last - first
    rng = random.Random(SEED * 1000 + first // PART_ROWS)
    # Whole columns at once; the rows are then assembled by C-level calls.
    cities = rng.choices(range(len(CITIES)), k=rows)
    notes = rng.choices(range(len(NOTES)), weights=NOTE_WEIGHTS, k=rows)
    columns = [
        as_bytes(map(str, range(first + 1, last + 1))),
        rng.choices(DATES, k=rows),
        rng.choices(CATEGORY_BYTES, k=rows),
        [CSV_CITIES[c] for c in cities],
        as_bytes(map(str, rng.choices(range(1, 50000), k=rows))),
        as_bytes(f"{c // 100}.{c % 100:02d}" for c in rng.choices(range(99, 2500000), k=rows)),
        [CSV_NOTES[n] for n in notes],
        rng.choices((b"true", b"false"), k=rows),
    ]
    csv_part = b"".join(map(CSV_ROW, zip(*columns)))
    columns[3] = [JSON_CITIES[c] for c in cities]
    columns[6] = [JSON_NOTES[n] for n in notes]
    return csv_part, b",\n".join(map(JSON_ROW, zip(*columns)))


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    os.makedirs(folder, exist_ok=True)
    parts = [(first, min(first + PART_ROWS, rows)) for first in range(0, rows, PART_ROWS)]
    with open(os.path.join(folder, "data.csv"), "wb") as csv_out, \
         open(os.path.join(folder, "data.json"), "wb") as json_out, \
         multiprocessing.Pool() as pool:
        csv_out.write(",".join(COLUMNS).encode() + b"\n")
        json_out.write(b"[")
        for index, (csv_part, json_part) in enumerate(pool.imap(make_part, parts)):
            csv_out.write(csv_part)
            json_out.write((b"\n" if index == 0 else b",\n") + json_part)
        json_out.write(b"\n]\n")


if __name__ == "__main__":
    main()
