#!/usr/bin/env python3
"""Drives headless Neovim with the vl-lsp setup that README.md shows.

The Lua block after the "<!-- neovim-setup -->" marker of the README is taken
as it stands and loaded as Neovim's init file, with the built vl-lsp first on
PATH. Neovim then opens a new q.vl beside x.csv, types `SOURCE 'x.csv'` and a
new line in insert mode, asks the server for completion at the cursor, and
writes the labels and kinds that came back. The test passes when they hold
keywords (kind 14) and every header name of x.csv (kind 5).

Usage: nvim_completion.py --readme README.md --lsp PATH [--nvim nvim]
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

TIMEOUT_SECONDS = 60  # the whole Neovim session; a hang is a failure
KEYWORDS = {"SOURCE", "MAP", "FILTER", "GROUP_BY", "SORT_BY", "MAP_MANY", "SUM", "COUNT"}
CSV_FIELDS = ["order_id", "customer", "amount"]

# Runs after the README's snippet. Everything the session learns goes into
# result.json; a missing or partial file tells the test what went wrong.
DRIVER = r"""
local out = assert(io.open(vim.env.VL_TEST_RESULT, 'w'))
local function finish(report)
  out:write(vim.json.encode(report))
  out:close()
  vim.cmd('qall!')
end

vim.defer_fn(function()
  local ok, err = pcall(function()
    local buf = vim.api.nvim_get_current_buf()
    local attached = vim.wait(20000, function()
      local clients = vim.lsp.buf_get_clients(buf)
      for _, client in pairs(clients) do
        if client.initialized then return true end
      end
      return false
    end, 50)
    if not attached then
      finish({ error = 'no initialized language client attached to ' .. vim.api.nvim_buf_get_name(buf) })
      return
    end
    -- Typed as a user would: the edits reach the server as didChange.
    vim.api.nvim_feedkeys(vim.api.nvim_replace_termcodes("iSOURCE 'x.csv'<CR>", true, false, true), 'xt', false)
    local params = vim.lsp.util.make_position_params()
    local replies = vim.lsp.buf_request_sync(buf, 'textDocument/completion', params, 20000)
    local items = {}
    for _, reply in pairs(replies or {}) do
      local result = reply.result or {}
      for _, item in ipairs(result.items or result) do
        table.insert(items, { label = item.label, kind = item.kind })
      end
    end
    finish({ cursor = params.position, lines = vim.api.nvim_buf_get_lines(buf, 0, -1, false), items = items })
  end)
  if not ok then finish({ error = tostring(err) }) end
end, 10)
"""


def readme_snippet(readme: Path) -> str:
    text = readme.read_text(encoding="utf-8")
    match = re.search(r"<!--\s*neovim-setup\s*-->\s*\n```lua\n(.*?)\n```", text, re.S)
    if not match:
        raise SystemExit(f"{readme}: no ```lua block after <!-- neovim-setup -->")
    return match.group(1) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--readme", required=True, type=Path)
    parser.add_argument("--lsp", required=True, type=Path)
    parser.add_argument("--nvim", default="nvim")
    args = parser.parse_args()

    nvim = shutil.which(args.nvim)
    if not nvim:
        print("nvim is not installed (scripts/install-deps installs it)", file=sys.stderr)
        return 1

    with tempfile.TemporaryDirectory(prefix="vorlent-nvim-") as temp:
        work = Path(temp)
        (work / "x.csv").write_text(",".join(CSV_FIELDS) + "\n1,ada,3.50\n", encoding="utf-8")
        init = work / "init.lua"
        init.write_text(readme_snippet(args.readme) + DRIVER, encoding="utf-8")
        result = work / "result.json"

        env = dict(os.environ)
        env["PATH"] = f"{args.lsp.resolve().parent}{os.pathsep}{env.get('PATH', '')}"
        env["VL_TEST_RESULT"] = str(result)
        # Neovim keeps its log, shada and swap files under these; a private home
        # keeps the test away from the user's own editor state.
        for name in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"):
            env[name] = str(work / "home")
        try:
            done = subprocess.run([nvim, "--headless", "--clean", "-n", "-u", str(init), "q.vl"], cwd=work, env=env,
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT_SECONDS)
        except subprocess.TimeoutExpired:
            print(f"Neovim did not finish within {TIMEOUT_SECONDS} seconds", file=sys.stderr)
            return 1
        if not result.exists():
            print(f"Neovim ended with status {done.returncode} and no result", file=sys.stderr)
            print(done.stdout.decode("utf-8", "replace") + done.stderr.decode("utf-8", "replace"), file=sys.stderr)
            return 1
        report = json.loads(result.read_text(encoding="utf-8"))

    if "error" in report:
        print("Neovim session failed: " + report["error"], file=sys.stderr)
        return 1
    if report["lines"] != ["SOURCE 'x.csv'", ""] or report["cursor"] != {"line": 1, "character": 0}:
        print(f"typing went wrong: lines {report['lines']}, cursor {report['cursor']}", file=sys.stderr)
        return 1
    keywords = {item["label"] for item in report["items"] if item["kind"] == 14}
    fields = [item["label"] for item in report["items"] if item["kind"] == 5]
    problems = []
    if not KEYWORDS <= keywords:
        problems.append(f"keywords missing: {sorted(KEYWORDS - keywords)}")
    if fields != CSV_FIELDS:
        problems.append(f"field items {fields}, expected {CSV_FIELDS}")
    if problems:
        print("completion in Neovim: " + "; ".join(problems), file=sys.stderr)
        print(json.dumps(report["items"]), file=sys.stderr)
        return 1
    print(f"Neovim completion: {len(keywords)} keywords and the fields {fields}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
