#!/usr/bin/env python3
"""Runs the ctest tests of a build directory and prints each one's wall and
CPU time (user + system of the test and every process it waited for).

    python3 scripts/test_cost.py [BUILD_DIR] [-j JOBS] [-R REGEX] [-L LABEL]

Tests are taken from `ctest --show-only=json-v1` (with -R / -L passed on) and
run with their command, working directory and environment, JOBS at a time
in ctest's order. The table is sorted by CPU time; the last line gives the
sums and the longest test.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import threading
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default="build")
    ap.add_argument("-j", "--jobs", type=int, default=4)
    ap.add_argument("-R", "--regex")
    ap.add_argument("-L", "--label")
    ap.add_argument("-E", "--exclude")
    ap.add_argument("--timeout", type=float, default=900)
    args = ap.parse_args()

    query = ["ctest", "--show-only=json-v1"]
    for flag, value in (("-R", args.regex), ("-L", args.label), ("-E", args.exclude)):
        if value:
            query += [flag, value]
    info = json.loads(subprocess.check_output(query, cwd=args.build))
    tests = []
    for t in info["tests"]:
        if "command" not in t:
            continue
        props = {p["name"]: p["value"] for p in t.get("properties", [])}
        if props.get("DISABLED"):
            continue
        env = dict(os.environ)
        for item in props.get("ENVIRONMENT", []):
            key, _, value = item.partition("=")
            env[key] = value
        tests.append((t["name"], t["command"], props.get("WORKING_DIRECTORY", args.build), env,
                      props.get("WILL_FAIL", False), props.get("PASS_REGULAR_EXPRESSION"),
                      props.get("RESOURCE_LOCK", [])))

    results = []
    lock = threading.Lock()
    resources = {}
    todo = list(tests)

    def worker():
        while True:
            with lock:
                if not todo:
                    return
                name, cmd, cwd, env, will_fail, pass_regex, locks = todo.pop(0)
                held = [resources.setdefault(r, threading.Lock()) for r in sorted(locks)]
            for r in held:
                r.acquire()
            t0 = time.monotonic()
            p = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT)
            output = p.stdout.read()
            _, status, ru = os.wait4(p.pid, 0)
            p.stdout.close()
            wall = time.monotonic() - t0
            for r in held:
                r.release()
            code = os.waitstatus_to_exitcode(status)
            cpu = ru.ru_utime + ru.ru_stime
            if pass_regex:
                text = output.decode(errors="replace")
                ok = any(re.search(x, text) for x in pass_regex)
            else:
                ok = (code != 0) == bool(will_fail)
            with lock:
                results.append((name, wall, cpu, ok))
                print(f"{'ok  ' if ok else 'FAIL'} {name}: {wall:.1f} s wall, {cpu:.1f} s CPU",
                      file=sys.stderr, flush=True)

    t0 = time.monotonic()
    threads = [threading.Thread(target=worker) for _ in range(args.jobs)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    total_wall = time.monotonic() - t0

    results.sort(key=lambda r: -r[2])
    print(f"| test | wall s | CPU s |{'' if all(r[3] for r in results) else ' ok |'}")
    print("|---|---:|---:|")
    for name, wall, cpu, ok in results:
        print(f"| {name}{'' if ok else ' (FAILED)'} | {wall:.1f} | {cpu:.1f} |")
    cpu_sum = sum(r[2] for r in results)
    longest = max(results, key=lambda r: r[1]) if results else ("-", 0, 0, True)
    print(f"\n{len(results)} tests, {sum(not r[3] for r in results)} failed; "
          f"CPU {cpu_sum:.0f} s; wall {total_wall:.0f} s at -j{args.jobs}; "
          f"longest {longest[0]} {longest[1]:.1f} s wall")
    return 0 if all(r[3] for r in results) else 1


if __name__ == "__main__":
    sys.exit(main())
