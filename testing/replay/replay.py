"""pandas' own test suite as an oracle: record the calls its modules make,
replay each call the dialect can express through `execute` (with the pass
pipeline and at -O0), and count how our answers meet pandas' answers.

    PYTHONPATH=build/python python testing/replay/replay.py all --out /tmp/replay
    ... replay.py record --modules 'reshape/test_melt.py,groupby/test_*.py' --out DIR
    ... replay.py replay --out DIR [--workers 8] [--only 'GroupBy.*']

`record` runs the chosen test modules of the installed pandas (paths or globs
under pandas/tests, `--modules`; by default those of `DEFAULT_MODULES`) with
the recording plugin (record_plugin.py), one pytest process per module, and
writes DIR/calls/<module>.calls. pytest's failures there do not matter: the
plugin's frames make some of pandas' warning-location checks fail, and calls
after them are not recorded. The tests need hypothesis (not a dependency of
the project); `scripts/replay_env.sh` makes an environment with it.

`replay` reads every record (equal calls of several modules once), and runs
them on worker processes, each under an address-space limit (`--memory-mb`)
and a time limit per call (`--seconds`): a worker that dies or overruns is a
finding of the class "crash or hang" and is replaced. Every call ends in one
class: agree, differ, refused where pandas answers, answers where pandas raises,
other exception class, pipeline and -O0 disagree, crash or hang, or not
expressible (by reason, not run). Differences fall into sub-classes by
operation and by what differs (the kind of result, shape, column labels,
index, a dtype, values, the exception class, our error's text); the report
prints the counts per class and per sub-class with one example each, and
DIR/findings.json holds every call that does not agree, DIR/summary.json the
counts.
"""
import argparse
import collections
import concurrent.futures
import fnmatch
import glob
import hashlib
import os
import pickle
import resource
import select
import signal
import struct
import subprocess
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

DEFAULT_MODULES = [
    "reshape/test_melt.py", "reshape/test_get_dummies.py", "reshape/merge/test_*.py",
    "reshape/concat/test_*.py", "groupby/test_*.py", "groupby/aggregate/test_*.py",
    "groupby/transform/test_*.py", "groupby/methods/test_*.py", "window/test_*.py",
    "window/moments/test_*.py", "arithmetic/test_*.py", "series/test_arithmetic.py",
    "series/test_logical_ops.py", "frame/test_arithmetic.py", "frame/test_logical_ops.py",
    "io/test_parquet.py", "io/parser/usecols/test_*.py",
    "frame/methods/test_*.py", "frame/test_reductions.py", "series/methods/test_*.py",
    "series/test_reductions.py", "reductions/test_*.py", "strings/test_*.py",
    "tools/test_to_datetime.py", "io/parser/test_*.py", "io/parser/common/test_*.py",
    "io/parser/dtypes/test_*.py",
]


def pandas_tests_dir():
    import pandas
    return os.path.join(os.path.dirname(pandas.__file__), "tests")


def choose_modules(spec):
    base = pandas_tests_dir()
    patterns = DEFAULT_MODULES if not spec else [p.strip() for p in spec.split(",") if p.strip()]
    found = []
    for p in patterns:
        matches = sorted(glob.glob(os.path.join(base, p)))
        if not matches:
            raise SystemExit(f"no pandas test module matches {p!r} under {base}")
        found += [m for m in matches if m not in found]
    return found


# ---------------------------------------------------------------------------
# Recording

def record(args):
    if not os.path.exists(args.record_python):
        raise SystemExit(f"no Python at {args.record_python}: bash scripts/replay_env.sh makes "
                         "the environment that records pandas' tests")
    modules = choose_modules(args.modules)
    calls_dir = os.path.join(args.out, "calls")
    os.makedirs(calls_dir, exist_ok=True)
    base = pandas_tests_dir()
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [HERE] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]),
        PYTHONHASHSEED="0")
    started = time.monotonic()

    def one(path):
        name = os.path.relpath(path, base).replace(os.sep, "__")[:-3]
        out = os.path.join(calls_dir, name + ".calls")
        env_one = dict(env, REPLAY_OUT=out)
        cmd = [args.record_python, "-m", "pytest", path, "-p", "record_plugin", "-q",
               "-p", "no:cacheprovider", "-W", "ignore", "-o", "addopts=",
               "--hypothesis-seed=0"]
        t0 = time.monotonic()
        try:
            proc = subprocess.run(cmd, env=env_one, cwd=tempfile.gettempdir(),
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  timeout=args.module_seconds)
            tail = proc.stdout.decode(errors="replace").strip().splitlines()[-1:]
            status = tail[0] if tail else f"exit {proc.returncode}"
        except subprocess.TimeoutExpired:
            status = f"stopped after {args.module_seconds} s"
        return name, status, time.monotonic() - t0

    with concurrent.futures.ThreadPoolExecutor(args.workers) as pool:
        for name, status, seconds in pool.map(one, modules):
            print(f"  recorded {name}: {status} ({seconds:.0f} s)", flush=True)
    print(f"recorded {len(modules)} modules in {time.monotonic() - started:.0f} s")


def read_records(calls_dir):
    """Every record of every module (equal calls once) and the recorder's counts."""
    records, seen = [], set()
    skipped, duplicates = collections.Counter(), 0
    for path in sorted(glob.glob(os.path.join(calls_dir, "*.calls"))):
        with open(path, "rb") as f:
            while True:
                try:
                    r = pickle.load(f)
                except EOFError:
                    break
                except Exception:  # noqa: BLE001 - a module stopped mid-record
                    break
                if "summary" in r:
                    for (op, why), n in r["summary"]["skipped"].items():
                        if why != "inputs seen before":
                            skipped[f"{op}: {why}"] += n
                    continue
                key = hashlib.sha1(r["op"].encode() + b"\0" + r["inputs"]).digest()
                if key in seen:
                    duplicates += 1
                    continue
                seen.add(key)
                records.append(r)
    return records, skipped, duplicates


# ---------------------------------------------------------------------------
# The worker

def _send(proto, obj):
    data = pickle.dumps(obj, protocol=5)
    proto.write(struct.pack("<Q", len(data)) + data)
    proto.flush()


def _receive(stream):
    head = stream.read(8)
    if len(head) < 8:
        return None
    (size,) = struct.unpack("<Q", head)
    return pickle.loads(stream.read(size))


def worker_main(args, runner=None):
    """Runs the tasks it reads: `runner(record)` (a recorded call by default)
    gives each reply."""
    if args.memory_mb:
        limit = args.memory_mb * 2**20
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    import faulthandler
    faulthandler.enable()
    proto = os.fdopen(os.dup(1), "wb")
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    sys.path[:0] = [HERE, os.path.join(ROOT, "vondrel", "python", "tests")]
    import warnings
    warnings.simplefilter("ignore")
    import run_call
    import shutil
    import translate_columns
    # The worker's scratch folders (its working folder, the CSV files of
    # read_csv calls) go when it ends; a worker that dies leaves them to /tmp.
    scratch = tempfile.mkdtemp(prefix="replay-worker-")
    os.chdir(scratch)
    _send(proto, {"ready": os.getpid()})
    try:
        while True:
            task = _receive(sys.stdin.buffer)
            if task is None:
                break
            try:
                reply = (runner or run_call.run)(task["record"])
            except Exception:  # noqa: BLE001 - the runner's own fault
                reply = {"class": "runner", "sub": "runner fault",
                         "detail": traceback.format_exc()[-800:]}
            reply["index"] = task["index"]
            _send(proto, reply)
    finally:
        os.chdir("/")
        for folder in (scratch, translate_columns.scratch_dir[0]):
            if folder is not None:
                shutil.rmtree(folder, ignore_errors=True)


# ---------------------------------------------------------------------------
# The driver

class Worker:
    def __init__(self, args, script=None):
        """A worker process of `script` (this file, or another driver whose
        `worker` command speaks the same protocol)."""
        cmd = [sys.executable, script or os.path.abspath(__file__), "worker", "--memory-mb",
               str(args.memory_mb)]
        self.stderr = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.stderr, bufsize=0)
        self.task = None
        self.deadline = None
        self.buf = b""
        ready = self._read_blocking()
        if not ready or "ready" not in ready:
            raise SystemExit("a replay worker did not start: " + self.stderr_tail())

    def _read_blocking(self):
        return _receive(self.proc.stdout)

    def send(self, task, seconds):
        self.task = task
        self.deadline = time.monotonic() + seconds
        data = pickle.dumps(task, protocol=5)
        self.proc.stdin.write(struct.pack("<Q", len(data)) + data)
        self.proc.stdin.flush()

    def poll(self):
        """A reply when one is complete, None while the call runs, False when
        the worker is gone."""
        data = os.read(self.proc.stdout.fileno(), 1 << 20)
        if not data:
            return False
        self.buf += data
        if len(self.buf) >= 8:
            (size,) = struct.unpack("<Q", self.buf[:8])
            if len(self.buf) >= 8 + size:
                reply = pickle.loads(self.buf[8:8 + size])
                self.buf = self.buf[8 + size:]
                return reply
        return None

    def kill(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGKILL)
        self.proc.wait()

    def stderr_tail(self, size=1500):
        self.stderr.seek(0)
        return self.stderr.read()[-size:].decode(errors="replace")


def _death(worker, what):
    code = None
    if what != "hang":
        try:  # its output ended: it is exiting
            code = worker.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
    if what == "hang":
        sub = "hang (time limit)"
    elif code is not None and code < 0:
        sub = f"signal {signal.Signals(-code).name}"
    else:
        sub = f"exit {code}"
    return {"class": "crash or hang", "sub": sub, "detail": worker.stderr_tail()}


def run_all(records, args, script=None, progress=2000):
    """Each record on a worker (of `script`, see Worker); the replies in order."""
    tasks = collections.deque({"index": i, "record": r} for i, r in enumerate(records))
    replies = [None] * len(records)
    workers = [Worker(args, script) for _ in range(min(args.workers, max(len(records), 1)))]
    idle = list(workers)
    busy = []
    done, started = 0, time.monotonic()
    while tasks or busy:
        while tasks and idle:
            w = idle.pop()
            w.send(tasks.popleft(), args.seconds)
            busy.append(w)
        wait = max(0.0, min(w.deadline for w in busy) - time.monotonic())
        readable, _, _ = select.select([w.proc.stdout for w in busy], [], [], min(wait, 1.0))
        now = time.monotonic()
        for w in list(busy):
            reply = None
            if w.proc.stdout in readable:
                reply = w.poll()
                if reply is None:
                    continue
            elif now < w.deadline:
                continue
            busy.remove(w)
            if not reply:
                reply = _death(w, "hang" if reply is None else "death")
                reply["index"] = w.task["index"]
                w.kill()
                w = Worker(args, script)
                workers.append(w)
            replies[reply["index"]] = reply
            done += 1
            idle.append(w)
            if done % progress == 0:
                print(f"  {done} of {len(records)} calls ({time.monotonic() - started:.0f} s)",
                      flush=True)
    for w in workers:
        if w.proc.poll() is None:
            w.proc.stdin.close()
            w.proc.wait(timeout=30)
    return replies


def replay(args):
    import compare
    records, skipped, duplicates = read_records(os.path.join(args.out, "calls"))
    if args.only:
        records = [r for r in records if any(fnmatch.fnmatch(r["op"], p)
                                             for p in args.only.split(","))]
    if args.limit:
        records = records[:args.limit]
    print(f"{len(records)} recorded calls ({duplicates} repeats of other modules' calls "
          f"left out)", flush=True)
    started = time.monotonic()
    replies = run_all(records, args)
    seconds = time.monotonic() - started
    counts = collections.Counter()
    subs = collections.defaultdict(collections.Counter)
    examples = {}
    findings = []
    for r, reply in zip(records, replies):
        cls, sub = reply["class"], reply.get("sub", "")
        counts[cls] += 1
        subs[cls][sub] += 1
        entry = {"op": r["op"], "test": r["test"], "class": cls, "sub": sub,
                 **{k: reply[k] for k in ("call", "ours", "pandas", "detail") if k in reply}}
        if cls not in (compare.AGREE, compare.NOT_EXPRESSIBLE):
            findings.append(entry)
        examples.setdefault((cls, sub), entry)
    expressible = sum(n for c, n in counts.items() if c != compare.NOT_EXPRESSIBLE)
    lines = [f"replayed {expressible} of {len(records)} calls in {seconds:.0f} s on "
             f"{args.workers} workers"]
    for cls in compare.CLASSES + ("runner", compare.NOT_EXPRESSIBLE):
        if not counts.get(cls):
            continue
        lines.append(f"\n{cls}: {counts[cls]}")
        if cls == compare.AGREE:
            continue
        shown = subs[cls].most_common(None if cls != compare.NOT_EXPRESSIBLE else
                                      args.reasons)
        for sub, n in shown:
            lines.append(f"  {n:6d}  {sub}")
            ex = examples[(cls, sub)]
            if cls != compare.NOT_EXPRESSIBLE and args.examples:
                lines.append(f"          e.g. {ex['test']}")
                for key in ("call", "ours", "pandas", "detail"):
                    if ex.get(key):
                        lines.append(f"            {key}: {ex[key]}")
        rest = len(subs[cls]) - len(shown)
        if rest > 0:
            lines.append(f"  ... and {rest} more reasons (summary.json)")
    if skipped:
        lines.append(f"\nnot recorded: {sum(skipped.values())} calls "
                     f"(inputs that do not pickle, over 1 MB, beyond a test's cap, ...)")
    compare.write_report(
        args.out, lines, counts, findings,
        {"calls": len(records), "seconds": round(seconds, 1), "counts": counts,
         "subclasses": {c: dict(s) for c, s in subs.items()}, "not_recorded": dict(skipped),
         "examples": {f"{c} | {s}": e for (c, s), e in examples.items()}})


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("command", choices=["record", "replay", "all", "worker"])
    p.add_argument("--out", default=os.path.join(tempfile.gettempdir(), "vondrel-replay"))
    p.add_argument("--modules", default="", help="pandas test modules (globs under "
                   "pandas/tests, comma-separated); the default set when empty")
    p.add_argument("--workers", type=int, default=8)
    p.add_argument("--seconds", type=float, default=60, help="time limit of one call")
    p.add_argument("--memory-mb", type=int, default=4096, help="address space of a worker")
    p.add_argument("--module-seconds", type=float, default=1200)
    p.add_argument("--record-python", default=os.environ.get(
        "REPLAY_PYTHON", os.path.join(os.environ.get("VONDREL_REPLAY_VENV", "/opt/replay-venv"),
                                      "bin", "python")))
    p.add_argument("--only", default="", help="operations to replay (globs, comma-separated)")
    p.add_argument("--limit", type=int, default=0)
    p.add_argument("--reasons", type=int, default=25, help="not-expressible reasons shown")
    p.add_argument("--no-examples", dest="examples", action="store_false")
    args = p.parse_args(argv)
    if args.command == "worker":
        return worker_main(args)
    os.makedirs(args.out, exist_ok=True)
    if args.command in ("record", "all"):
        record(args)
    if args.command in ("replay", "all"):
        replay(args)


if __name__ == "__main__":
    main()
