"""A fuzzer for `vondrel_ext.execute`: well-typed random programs over every
operation of the dialect (op_gen.py writes them), each run in a child process
with a time and a memory limit.

    PYTHONPATH=build/python /opt/vondrel-venv/bin/python fuzz/op_fuzz.py \\
        --seconds 900 --workers 2 --pipeline off --pool 8 --out findings/ --seed 1

Workers are long-lived child processes; one that dies (a signal, the memory
limit) or overruns the time limit (killed) is replaced and its case recorded.
Outcomes: ok, a Python exception (by type), signal, hang, memory (a
MemoryError, or a child that died of an allocation failure). A case whose
outcome is a finding (signal, hang, memory, a disagreement between the
pipeline and -O0, or an exception of a type execute should not raise) is
written under --out as a standalone .py that replays it. At the end the run
prints the outcomes, the programs run, the operations reached (in a program
that returned) and the operations never reached, by name; --figures also
writes them as JSON. --fail-on-crash exits 1 when any signal, hang or memory
outcome was seen (the short ctest run).
"""
import argparse
import collections
import json
import re
import os
import pickle
import resource
import select
import signal
import subprocess
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))

# Exception types execute raises for bad requests and bad data; any other is
# a finding.
EXPECTED = {"ValueError", "TypeError", "KeyError", "IndexError", "NotImplementedError",
            "OverflowError", "ZeroDivisionError", "OSError", "FileNotFoundError",
            "IsADirectoryError", "PermissionError", "UnicodeDecodeError", "IndexingError",
            "InvalidIndexError", "MergeError", "SpecificationError", "ParserError",
            "OutOfBoundsDatetime", "OutOfBoundsTimedelta", "DataError", "UnicodeEncodeError",
            "RuntimeError", "AttributeError", "EmptyDataError", "DateParseError", "MemoryError"}
# A RuntimeError is the module's error for a refused program or a failed run
# (its texts, "Execution failed" for an operation without a kernel among them,
# are the system's own); one that shows C++ internals is a finding.
INTERNAL = re.compile(r"std::|basic_string|vector::_M|terminate called")
CRASHES = ("signal", "hang", "memory")
ALLOCATION_FAILED = re.compile(r"bad_alloc|bad_array_new_length|malloc of size|failed to allocate|"
                               r"Cannot allocate memory|out of memory", re.I)


# ---------------------------------------------------------------------------
# The worker: makes each case from (seed, index) and runs it.

def worker_main(args):
    if args.memory_mb:
        limit = args.memory_mb * 2**20
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    import faulthandler
    faulthandler.enable()
    # The protocol keeps the real stdout; what the program prints goes nowhere.
    proto = os.fdopen(os.dup(1), "w", buffering=1)
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 1)
    import pyarrow as pa
    pa.set_cpu_count(args.pool)
    sys.path.insert(0, HERE)
    import op_gen
    import program_helper as ph
    import vondrel_frames as vf
    flags = {"on": [""], "off": ["-O0"], "both": ["", "-O0"]}[args.pipeline]
    only = set("vondrel." + o for o in args.ops.split(",")) if args.ops else None
    files_dir = os.path.join(args.work, f"files-{args.worker_id}")
    os.makedirs(files_dir, exist_ok=True)
    # A program may write to any path it names: relative ones land here.
    sys.path[:] = [os.path.abspath(p) if p else p for p in sys.path]
    os.chdir(files_dir)
    case_file = os.path.join(args.work, f"case-{args.worker_id}.pickle")
    proto.write(json.dumps({"ready": os.getpid()}) + "\n")
    for line in sys.stdin:
        index = int(line)
        reply = {"index": index}
        try:
            case = op_gen.make_case(args.seed, index, files_dir, args.mutate, only)
        except Exception as e:  # noqa: BLE001 - the generator's own fault
            reply.update(outcome="generator", type=type(e).__name__,
                         message=traceback.format_exc()[-600:])
            proto.write(json.dumps(reply) + "\n")
            continue
        with open(case_file + ".tmp", "wb") as f:
            pickle.dump(case, f)
        os.replace(case_file + ".tmp", case_file)
        for path, data in case.files.items():
            with open(path, "wb") as f:
                f.write(data)
        reply["ops"] = case.ops
        reply["targets"] = case.targets
        reply["mutated"] = case.mutated
        try:
            results = []
            for flag in flags:
                inputs = [(t, op_gen.materialize(r)) for t, r in case.inputs]
                raw = vf.run_program(case.ir, inputs, case.output_types, flags=flag)
                out, k = [], 0
                for kind in case.output_kinds:
                    if kind == op_gen.TABLE:
                        out.append(vf.apply_metadata(raw[k], raw[k + 1]))
                        k += 2
                    else:
                        out.append(raw[k])
                        k += 1
                results.append(out)
            if len(results) == 2:
                try:
                    ph._assert_same(tuple(_comparable(x) for x in results[0]),
                                    tuple(_comparable(x) for x in results[1]),
                                    "the pipeline and -O0 disagree")
                except AssertionError as e:
                    reply.update(outcome="disagree", type="disagree", message=str(e)[:600])
                    proto.write(json.dumps(reply) + "\n")
                    continue
            reply["outcome"] = "ok"
        except MemoryError as e:
            # An allocation that failed is the memory outcome; a MemoryError
            # that explains a request too large to make is a plain refusal.
            text = str(e)
            failed = not text or ALLOCATION_FAILED.search(text)
            reply.update(outcome="memory" if failed else "exception", type=type(e).__name__,
                         message=text[:600])
        except Exception as e:  # noqa: BLE001 - every exception is an outcome
            reply.update(outcome="exception", type=type(e).__name__, message=str(e)[:600])
        proto.write(json.dumps(reply) + "\n")


def _comparable(x):
    import numpy as np
    import pandas as pd
    import vondrel_ext as v
    if isinstance(x, np.ndarray):  # compared as pandas compares (NaN equals NaN)
        return pd.DataFrame(x) if x.ndim == 2 else pd.Series(x.ravel())
    if isinstance(x, v.Scalar):
        try:
            return x.to_pandas()
        except Exception:  # noqa: BLE001
            return repr(x)
    if type(x).__name__ == "Shape":
        return (x.x, x.y)
    if isinstance(x, v.Metadata):
        return str(x)
    return x


# ---------------------------------------------------------------------------
# The driver

class Worker:
    def __init__(self, args, wid):
        self.wid = wid
        self.stderr_path = os.path.join(args.work, f"stderr-{wid}.txt")
        self.stderr = open(self.stderr_path, "ab")
        self.stderr_start = self.stderr.tell()
        cmd = [sys.executable, os.path.abspath(__file__), "--worker", "--worker-id", str(wid),
               "--seed", str(args.seed), "--pool", str(args.pool), "--pipeline", args.pipeline,
               "--memory-mb", str(args.memory_mb), "--work", args.work,
               "--mutate", str(args.mutate)]
        if args.ops:
            cmd += ["--ops", args.ops]
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.stderr, bufsize=0)
        self.buf = b""
        self.index = None
        self.deadline = None
        self.ready = False

    def send(self, index, timeout):
        self.index = index
        self.deadline = time.monotonic() + timeout
        self.proc.stdin.write(f"{index}\n".encode())
        self.proc.stdin.flush()

    def lines(self):
        data = os.read(self.proc.stdout.fileno(), 65536)
        if not data:
            return None
        self.buf += data
        *complete, self.buf = self.buf.split(b"\n")
        return [json.loads(x) for x in complete if x]

    def kill(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGKILL)
        self.proc.wait()
        self.stderr.close()

    def stderr_tail(self):
        self.stderr.flush()
        try:
            with open(self.stderr_path, "rb") as f:
                f.seek(self.stderr_start)
                return f.read()[-4000:].decode(errors="replace")
        except OSError:
            return ""


class Run:
    def __init__(self, args):
        self.args = args
        self.outcomes = collections.Counter()
        self.exceptions = collections.Counter()
        self.messages = collections.Counter()    # (type, first words of the message)
        self.signals = collections.Counter()     # signal name
        self.examples = {}
        self.generated = collections.Counter()   # ops in a program that ran
        self.reached = collections.Counter()     # ops in a program that returned
        self.programs = 0
        self.saved = collections.Counter()
        self.findings = []
        self.flags = {"on": [""], "off": ["-O0"], "both": ["", "-O0"]}[args.pipeline]

    def record(self, reply, worker):
        outcome = reply.get("outcome")
        if outcome == "generator":
            self.outcomes["generator error"] += 1
            self.examples.setdefault(("generator", reply.get("type")), reply.get("message"))
            return
        self.programs += 1
        ops = reply.get("ops") or []
        for op in ops:
            self.generated[op] += 1
        key = outcome
        if outcome == "exception":
            self.exceptions[reply["type"]] += 1
            self.messages[(reply["type"], (reply.get("message") or "")[:90])] += 1
            key = f"exception {reply['type']}"
        elif outcome == "ok":
            for op in ops:
                self.reached[op] += 1
        self.outcomes[outcome] += 1
        finding = outcome in CRASHES or outcome == "disagree" or (
            outcome == "exception" and (reply["type"] not in EXPECTED or INTERNAL.search(
                reply.get("message") or "")))
        self.examples.setdefault(key, (reply.get("message") or "")[:300])
        if finding:
            self.save(reply, worker, key)

    def save(self, reply, worker, key):
        targets = reply.get("targets") or ["?"]
        # One group per outcome and cause: the operations for a crash, the
        # message's words (no numbers, names or paths) for an exception.
        if key.startswith("exception"):
            words = re.sub(r"'[^']*'|\"[^\"]*\"|/\S+|\d+", "_", reply.get("message") or "")[:70]
            group = (key, words)
        else:
            group = (key, tuple(sorted(set(targets))))
        self.saved[group] += 1
        if self.saved[group] > self.args.per_kind:
            return
        case_file = os.path.join(self.args.work, f"case-{worker.wid}.pickle")
        sys.path.insert(0, HERE)
        import op_gen  # noqa: F401 - the pickled case's class
        try:
            with open(case_file, "rb") as f:
                case = pickle.load(f)
        except Exception:  # noqa: BLE001
            return
        if case.index != reply["index"]:
            return
        safe = key.replace(" ", "-")
        name = (f"{safe}_{'+'.join(sorted(set(targets)))[:80]}_s{self.args.seed}"
                f"_{reply['index']}.py").replace("/", "_")
        title = f"{key}: {(reply.get('message') or '').splitlines()[0][:200] if reply.get('message') else ''}"
        path = os.path.join(self.args.out, name)
        with open(path, "w") as f:
            f.write(op_gen.reproducer(case, self.flags, self.args.pool, title, name))
        self.findings.append((key, targets, path, (reply.get("message") or "")[:300]))

    def main(self):
        args = self.args
        os.makedirs(args.out, exist_ok=True)
        workers = [Worker(args, i) for i in range(args.workers)]
        next_index = args.start
        stop_at = time.monotonic() + args.seconds if args.seconds else None
        end_index = args.start + args.cases if args.cases else None
        started = time.monotonic()
        last_report = started

        def more():
            if stop_at is not None and time.monotonic() >= stop_at:
                return False
            return end_index is None or next_index < end_index

        def replace(w):
            w.kill()
            workers[workers.index(w)] = Worker(args, w.wid)

        while True:
            idle = [w for w in workers if w.ready and w.index is None]
            for w in idle:
                if more():
                    w.send(next_index, args.timeout)
                    next_index += 1
            busy = [w for w in workers if w.index is not None or not w.ready]
            if not busy and not more():
                break
            if not busy:
                continue
            now = time.monotonic()
            wait = min([w.deadline - now for w in busy if w.deadline] + [1.0])
            readable, _, _ = select.select([w.proc.stdout for w in busy], [], [], max(wait, 0))
            for w in list(busy):
                if w.proc.stdout in readable:
                    lines = w.lines()
                    if lines is None:  # the worker died
                        rc = w.proc.wait()
                        if w.index is not None:
                            tail = w.stderr_tail()
                            memory = any(s in tail for s in ("bad_alloc", "MemoryError",
                                                             "out of memory", "Cannot allocate",
                                                             "OutOfMemory"))
                            outcome = "memory" if memory else "signal"
                            reply = {"index": w.index, "outcome": outcome,
                                     "type": f"exit {rc}",
                                     "message": f"exit {rc}\n{tail[-1500:]}"}
                            reply.update(self.case_ops(w))
                            if outcome == "signal":
                                self.signals[_signal_name(rc)] += 1
                            self.record(reply, w)
                        elif not w.ready:
                            sys.stderr.write(f"worker {w.wid} failed to start:\n"
                                             f"{w.stderr_tail()}\n")
                            return 2
                        replace(w)
                        continue
                    for reply in lines:
                        if "ready" in reply:
                            w.ready = True
                            continue
                        w.index, w.deadline = None, None
                        self.record(reply, w)
                elif w.deadline and time.monotonic() > w.deadline:
                    reply = {"index": w.index, "outcome": "hang", "type": "hang",
                             "message": f"no answer within {args.timeout} s"}
                    reply.update(self.case_ops(w))
                    self.record(reply, w)
                    replace(w)
            if time.monotonic() - last_report > 60:
                last_report = time.monotonic()
                sys.stderr.write(f"[{int(last_report - started)} s] {self.programs} programs, "
                                 f"{dict(self.outcomes)}\n")
        for w in workers:
            w.proc.stdin.close()
            w.kill()
        self.elapsed = time.monotonic() - started
        return self.report()

    def case_ops(self, w):
        case_file = os.path.join(self.args.work, f"case-{w.wid}.pickle")
        sys.path.insert(0, HERE)
        import op_gen  # noqa: F401
        try:
            with open(case_file, "rb") as f:
                case = pickle.load(f)
            if case.index == w.index:
                return {"ops": case.ops, "targets": case.targets}
        except Exception:  # noqa: BLE001
            pass
        return {}

    def report(self):
        args = self.args
        sigs = json.load(open(_signature_path()))
        every = sorted(n[len("vondrel."):] for n in sigs)
        if args.ops:
            every = sorted(args.ops.split(","))
        never = [op for op in every if op not in self.reached]
        # The executor names an operation the backend has no kernel for.
        unknown = set()
        for name in os.listdir(args.work):
            if name.startswith("stderr-"):
                with open(os.path.join(args.work, name), errors="replace") as f:
                    unknown.update(re.findall(r"Unknown kernel: vondrel\.([A-Za-z0-9_.]+)",
                                              f.read()))
        never_generated = [op for op in never if op not in self.generated]
        print(f"configuration: seed {args.seed}, pipeline {args.pipeline}, pool {args.pool}, "
              f"{args.workers} workers, {self.elapsed:.0f} s")
        print(f"programs run: {self.programs}")
        print("outcomes:")
        for key in ("ok", "exception", "disagree", "signal", "hang", "memory",
                    "generator error"):
            detail = ""
            if key == "signal" and self.signals:
                detail = " (" + ", ".join(f"{k} {v}" for k, v in self.signals.most_common()) + ")"
            print(f"  {key}: {self.outcomes.get(key, 0)}{detail}")
        print("exceptions by type:")
        for name, count in self.exceptions.most_common():
            print(f"  {name}: {count}{'' if name in EXPECTED else '  (finding)'}")
        print(f"operations reached (in a program that returned): {len(every) - len(never)} "
              f"of {len(every)}")
        print(f"never reached ({len(never)}): {', '.join(never) or '-'}")
        print(f"  of which never in a program that ran: {', '.join(never_generated) or '-'}")
        print(f"  of which the backend has no kernel for ({len(unknown)}): "
              f"{', '.join(sorted(unknown)) or '-'}")
        print(f"findings saved: {len(self.findings)} (under {args.out})")
        for group, n in sorted(self.saved.items(), key=lambda x: str(x)):
            k, what = group
            what = "+".join(what) if isinstance(what, tuple) else repr(what)
            print(f"  {k}: {what} x{n}")
        if args.figures:
            with open(args.figures, "w") as f:
                json.dump({"seed": args.seed, "pipeline": args.pipeline, "pool": args.pool,
                           "workers": args.workers, "seconds": round(self.elapsed),
                           "programs": self.programs, "outcomes": dict(self.outcomes),
                           "exceptions": dict(self.exceptions), "signals": dict(self.signals),
                           "messages": [(t, m, n) for (t, m), n in self.messages.most_common(300)],
                           "reached": sorted(op for op in every if op in self.reached),
                           "never_reached": never,
                           "never_generated": never_generated,
                           "no_kernel": sorted(unknown),
                           "findings": [(k, t, p, m) for k, t, p, m in self.findings],
                           "saved_by_group": {f"{k} | {w if isinstance(w, str) else '+'.join(w)}": n
                                              for (k, w), n in self.saved.items()}},
                          f, indent=1)
        crashes = sum(self.outcomes.get(k, 0) for k in CRASHES)
        if args.fail_on_crash and crashes:
            print(f"FAILED: {crashes} signal/hang/memory outcomes")
            return 1
        return 0


def _signal_name(rc):
    try:
        return signal.Signals(-rc).name if rc < 0 else f"exit {rc}"
    except ValueError:
        return f"signal {-rc}"


def summarize(paths):
    """Markdown figures of several runs (their --figures files): one row per
    run, the totals, and the operations no run reached."""
    runs = [json.load(open(p)) for p in paths]
    print("| run | seed | pipeline | pool | workers | seconds | programs | ok | exceptions "
          "| disagree | signal | hang | memory | ops reached |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    total = collections.Counter()
    reached, every, no_kernel = set(), set(), set()
    exceptions = collections.Counter()
    for path, r in zip(paths, runs):
        o = r["outcomes"]
        n = {k: sum(v for key, v in o.items() if key.split()[0] == k)
             for k in ("ok", "exception", "disagree", "signal", "hang", "memory")}
        every.update(r["reached"] + r["never_reached"])
        reached.update(r["reached"])
        no_kernel.update(r.get("no_kernel", []))
        exceptions.update(r["exceptions"])
        total.update(n)
        total["programs"] += r["programs"]
        total["seconds"] += r["seconds"]
        print(f"| {os.path.basename(path)} | {r['seed']} | {r['pipeline']} | {r['pool']} | "
              f"{r['workers']} | {r['seconds']} | {r['programs']} | {n['ok']} | {n['exception']} | "
              f"{n['disagree']} | {n['signal']} | {n['hang']} | {n['memory']} | "
              f"{len(r['reached'])} of {len(r['reached']) + len(r['never_reached'])} |")
    print(f"| total | | | | | {total['seconds']} | {total['programs']} | {total['ok']} | "
          f"{total['exception']} | {total['disagree']} | {total['signal']} | {total['hang']} | "
          f"{total['memory']} | {len(reached)} of {len(every)} |")
    print()
    print("Exceptions by type (all runs): " +
          ", ".join(f"{k} {v}" for k, v in exceptions.most_common()))
    never = sorted(every - reached)
    print()
    print(f"Operations no run reached ({len(never)}): {', '.join(never) or '-'}")
    print(f"Of these, the backend has no kernel for: {', '.join(sorted(no_kernel & set(never))) or '-'}")


def _signature_path():
    import importlib.util
    spec = importlib.util.find_spec("vondrel_ext")
    return os.path.join(os.path.dirname(spec.origin), "vondrel_op_signatures.json")


def main():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--seconds", type=float, default=0, help="run this long (0: --cases)")
    p.add_argument("--cases", type=int, default=0, help="run this many cases")
    p.add_argument("--start", type=int, default=0, help="the first case's index")
    p.add_argument("--workers", type=int, default=2)
    p.add_argument("--pipeline", choices=["on", "off", "both"], default="on",
                   help="the pass pipeline (on), -O0 (off), or both with results compared")
    p.add_argument("--pool", type=int, default=8, help="CPU pool capacity (pa.set_cpu_count)")
    p.add_argument("--timeout", type=float, default=20, help="seconds per case")
    p.add_argument("--memory-mb", type=int, default=4096,
                   help="address-space limit per worker (0: none)")
    p.add_argument("--mutate", type=float, default=0.2, help="share of mutated programs")
    p.add_argument("--ops", default="", help="comma-separated operations to target (all)")
    p.add_argument("--out", default="op_fuzz_findings", help="directory for reproducers")
    p.add_argument("--per-kind", type=int, default=3,
                   help="reproducers kept per outcome and target operations")
    p.add_argument("--figures", default="", help="write the figures as JSON here")
    p.add_argument("--fail-on-crash", action="store_true")
    p.add_argument("--summarize", nargs="+", metavar="FIGURES",
                   help="print the figures of earlier runs (their --figures files) and exit")
    p.add_argument("--work", default="", help=argparse.SUPPRESS)
    p.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    p.add_argument("--worker-id", type=int, default=0, help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.worker:
        worker_main(args)
        return 0
    if args.summarize:
        summarize(args.summarize)
        return 0
    if not args.seconds and not args.cases:
        args.cases = 200
    with tempfile.TemporaryDirectory(prefix="op_fuzz-") as work:
        args.work = work
        return Run(args).main()


if __name__ == "__main__":
    sys.exit(main())
