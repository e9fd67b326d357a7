"""A fuzzer for `vondrel_ext.execute`: well-typed random programs over every
operation of the dialect (op_gen.py writes them), each run in a child process
with a time and a memory limit.

    PYTHONPATH=build/python /opt/vondrel-venv/bin/python fuzz/op_fuzz.py \\
        --seconds 900 --workers 2 --pipeline off --pool 8 --out findings/ --seed 1

Workers are child processes that run cases one after another; one that dies
(a signal, a sanitizer's report, the memory limit) or overruns the time limit
(killed) is replaced and its case recorded. Outcomes: ok, a Python exception
(by type), signal, sanitizer, hang, memory (a MemoryError, or a child that
died of an allocation failure). A case whose outcome is a finding (signal,
sanitizer, hang, memory, a disagreement between the pipeline and -O0, or an
internal error: an exception of a type execute should not raise or one
showing C++ internals) is written under --out as a standalone .py that
replays it (op_replay.py writes it).

--sequence N runs N cases in each worker process, a fresh process per
sequence: a fault that corrupts memory in one case and shows in a later one
is replayed with the whole sequence, and a death is shrunk (within
--shrink-seconds, in the dead worker's place) to the shortest failing suffix
or pair, written beside it as *_min<K>.py. Without it (0) workers live for the
whole run and a finding replays its case alone. --extremes gives a share of
every integer operand and attribute an extreme value and of the texts naming
a choice an unknown word (op_gen.py); --pool 1,8 and --pipeline mix choose the
pool size and the flags per case. --asan [BUILD] runs the workers on the
AddressSanitizer build (default build-asan/): its module, the sanitizer
runtimes preloaded as its tests do, Arrow on the system allocator (so that
the sanitizer sees its buffers), the first heap fault or undefined behaviour
ending the process where it happens, and the memory limit as a resident-size
limit (each worker also in a memory control group of about that limit, where
the driver may make one, so that outputs too large for it are refused).

At the end the run prints the outcomes, the programs and sequences run, the
operations reached (in a program that returned) and the operations never
reached, by name; --figures also writes them as JSON. --fail-on-crash exits 1
when any signal, sanitizer, hang or memory outcome was seen (the short ctest
run).
"""
import argparse
import collections
import json
import re
import os
import pickle
import random
import resource
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import op_replay  # noqa: E402

# Exception types execute raises for bad requests and bad data; any other is
# a finding.
EXPECTED = {"ValueError", "TypeError", "KeyError", "IndexError", "NotImplementedError",
            "OverflowError", "ZeroDivisionError", "OSError", "FileNotFoundError",
            "IsADirectoryError", "PermissionError", "UnicodeDecodeError", "IndexingError",
            "InvalidIndexError", "MergeError", "SpecificationError", "ParserError",
            "OutOfBoundsDatetime", "OutOfBoundsTimedelta", "DataError", "UnicodeEncodeError",
            "RuntimeError", "AttributeError", "EmptyDataError", "DateParseError", "MemoryError",
            "AssertionError",  # pandas' own for a level of an axis without levels
            "error"}  # re.error, of a replacement template the pattern does not fit
# A RuntimeError is the module's error for a refused program or a failed run
# (its texts, "Execution failed" for an operation without a kernel among them,
# are the system's own); one that shows C++ internals is a finding.
INTERNAL = re.compile(r"std::|basic_string|vector::_M|terminate called")
CRASHES = ("signal", "sanitizer", "hang", "memory")
ALLOCATION_FAILED = re.compile(r"bad_alloc|bad_array_new_length|malloc of size|failed to allocate|"
                               r"Cannot allocate memory|out of memory", re.I)
FLAGS = {"on": [""], "off": ["-O0"], "both": ["", "-O0"]}


def case_options(args, index):
    """The pool size and the flags of case `index` (one of --pool's sizes,
    and with --pipeline mix one of on, off and both), fixed by the seed."""
    pools = [int(x) for x in str(args.pool).split(",")]
    r = random.Random(f"{args.seed}:{index}:options")
    pool = pools[0] if len(pools) == 1 else r.choice(pools)
    if args.pipeline == "mix":
        return pool, r.choice([FLAGS["on"], FLAGS["off"], FLAGS["both"], FLAGS["both"]])
    return pool, FLAGS[args.pipeline]


# ---------------------------------------------------------------------------
# The worker: makes each case from (seed, index) and runs it.

def worker_main(args):
    if args.memory_mb:
        limit = args.memory_mb * 2**20
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    if "libasan" not in os.environ.get("LD_PRELOAD", ""):
        # Under the sanitizer its own handler reports a signal where it was raised.
        import faulthandler
        faulthandler.enable()
    # The protocol keeps the real stdout; what the program prints goes nowhere.
    proto = os.fdopen(os.dup(1), "w", buffering=1)
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 1)
    import pyarrow as pa
    import op_gen
    import program_helper as ph
    import vondrel_frames as vf
    only = set("vondrel." + o for o in args.ops.split(",")) if args.ops else None
    files_dir = os.path.join(args.work, f"files-{args.worker_id}")
    os.makedirs(files_dir, exist_ok=True)
    os.makedirs(args.cases_dir, exist_ok=True)
    # A program may write to any path it names: relative ones land here.
    sys.path[:] = [os.path.abspath(p) if p else p for p in sys.path]
    os.chdir(files_dir)
    pool_now = None
    previous = None
    proto.write(json.dumps({"ready": os.getpid()}) + "\n")
    for line in sys.stdin:
        index = int(line)
        reply = {"index": index}
        pool, flags = case_options(args, index)
        try:
            case = op_gen.make_case(args.seed, index, files_dir, args.mutate, only, args.extremes)
        except Exception as e:  # noqa: BLE001 - the generator's own fault
            reply.update(outcome="generator", type=type(e).__name__,
                         message=traceback.format_exc()[-600:])
            proto.write(json.dumps(reply) + "\n")
            continue
        # The record of every case of a sequence stays until the driver has
        # read it (the reproducer replays them all); alone, only the last.
        case_file = os.path.join(args.cases_dir, f"{index}.pickle")
        with open(case_file + ".tmp", "wb") as f:
            pickle.dump(case.record(pool, flags), f)
        os.replace(case_file + ".tmp", case_file)
        if previous and not args.sequence:
            os.unlink(previous)
        previous = case_file
        for path, data in case.files.items():
            with open(path, "wb") as f:
                f.write(data)
        if pool != pool_now:
            pa.set_cpu_count(pool)
            pool_now = pool
        reply["ops"] = case.ops
        reply["targets"] = case.targets
        reply["mutated"] = case.mutated
        reply["pool"] = pool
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

def sanitizer_env(build, memory_mb):
    """The environment of a worker on the AddressSanitizer build `build`: its
    module, the sanitizer runtimes of the compiler that built it preloaded
    (the interpreter is not instrumented), the options its tests use, the
    first report ending the process, Arrow on the system allocator and the
    memory limit as a resident-size limit (shadow memory does not fit an
    address-space limit)."""
    cache = os.path.join(build, "CMakeCache.txt")
    settings = {}
    with open(cache) as f:
        for line in f:
            m = re.match(r"([A-Za-z_0-9]+):[A-Z]+=(.*)", line)
            if m:
                settings[m.group(1)] = m.group(2)
    if settings.get("VONDREL_SANITIZE", "OFF").upper() not in ("ON", "1", "TRUE", "YES"):
        raise SystemExit(f"{build} is not a sanitizer build (VONDREL_SANITIZE=ON bash "
                         "scripts/build.sh builds build-asan/)")
    compiler = settings["CMAKE_CXX_COMPILER"]
    runtimes = [subprocess.run([compiler, f"-print-file-name={lib}"], capture_output=True,
                               text=True, check=True).stdout.strip()
                for lib in ("libasan.so", "libubsan.so")]
    asan = ["detect_leaks=0", "allow_user_poisoning=0", "halt_on_error=1",
            "allocator_may_return_null=1", "handle_abort=1"]
    if memory_mb:
        # Past the soft limit allocations fail (a MemoryError, as under the
        # address-space limit); past the hard one the process ends. A single
        # allocation of more than half the limit fails at once.
        asan += [f"soft_rss_limit_mb={memory_mb}", f"hard_rss_limit_mb={memory_mb + 1024}",
                 f"max_allocation_size_mb={max(memory_mb // 2, 1)}"]
    return {"PYTHONPATH": os.path.join(os.path.abspath(build), "python"),
            "LD_PRELOAD": ":".join(runtimes), "ASAN_OPTIONS": ":".join(asan),
            "UBSAN_OPTIONS": "halt_on_error=1:print_stacktrace=1",
            "ARROW_DEFAULT_MEMORY_POOL": "system"}


def memory_group(limit_bytes, name):
    """A memory control group `name` limited to `limit_bytes` for a worker, when
    this process may make one (cgroup v1 or v2, as root), else None. The
    kernel library reads its process's group limit and refuses outputs that
    cannot fit in it, as it refuses those beyond an address-space limit
    (which a sanitizer build cannot run under)."""
    for root, limit_file in (("/sys/fs/cgroup/memory", "memory.limit_in_bytes"),
                             ("/sys/fs/cgroup", "memory.max")):
        if not os.path.exists(os.path.join(root, limit_file if root.endswith("memory")
                                           else "cgroup.controllers")):
            continue
        path = os.path.join(root, name)
        try:
            os.makedirs(path, exist_ok=True)
            with open(os.path.join(path, limit_file), "w") as f:
                f.write(str(limit_bytes))
            return path
        except OSError:
            try:
                os.rmdir(path)
            except OSError:
                pass
    return None


class Worker:
    serials = 0

    def __init__(self, args, wid, env):
        Worker.serials += 1
        self.wid = wid
        self.cases_dir = os.path.join(args.work, f"cases-{Worker.serials}")
        self.stderr_path = os.path.join(args.work, f"stderr-{wid}.txt")
        self.stderr = open(self.stderr_path, "ab")
        self.stderr_start = self.stderr.tell()
        cmd = [sys.executable, os.path.abspath(__file__), "--worker", "--worker-id", str(wid),
               "--seed", str(args.seed), "--pool", str(args.pool), "--pipeline", args.pipeline,
               "--memory-mb", str(0 if args.asan else args.memory_mb), "--work", args.work,
               "--mutate", str(args.mutate), "--extremes", str(args.extremes),
               "--sequence", str(args.sequence), "--cases-dir", self.cases_dir]
        if args.ops:
            cmd += ["--ops", args.ops]
        # One group per worker slot (its processes follow one another).
        group = None
        if getattr(args, "memory_group_bytes", 0):
            group = memory_group(args.memory_group_bytes, f"op_fuzz-{os.getpid()}-{wid}")
            if group:
                args.memory_groups.add(group)

        def join_group():
            with open(os.path.join(group, "cgroup.procs"), "w") as f:
                f.write(str(os.getpid()))

        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.stderr, bufsize=0, env=env,
                                     preexec_fn=join_group if group else None)
        self.buf = b""
        self.index = None
        self.deadline = None
        self.ready = False
        self.retiring = False
        self.over_memory = False  # ended by the driver past the resident-size limit
        self.history = []  # the indices sent, in order

    def send(self, index, timeout):
        self.index = index
        self.history.append(index)
        self.deadline = time.monotonic() + timeout
        self.proc.stdin.write(f"{index}\n".encode())
        self.proc.stdin.flush()

    def retire(self, timeout):
        """Ends the sequence: the worker exits when its input ends."""
        self.retiring = True
        self.deadline = time.monotonic() + timeout
        try:
            self.proc.stdin.close()
        except OSError:
            pass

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

    def stderr_tail(self, size=4000):
        if not self.stderr.closed:
            self.stderr.flush()
        try:
            with open(self.stderr_path, "rb") as f:
                f.seek(self.stderr_start)
                return f.read()[-size:].decode(errors="replace")
        except OSError:
            return ""

    def record(self, index):
        try:
            with open(os.path.join(self.cases_dir, f"{index}.pickle"), "rb") as f:
                return pickle.load(f)
        except Exception:  # noqa: BLE001 - a case the worker did not get to write
            return None

    def records(self):
        return [r for r in (self.record(i) for i in self.history) if r is not None]

    def discard(self):
        import shutil
        shutil.rmtree(self.cases_dir, ignore_errors=True)


class Shrinking:
    """A dead worker's place while its sequence is shrunk (at most --workers
    processes run at once)."""

    def __init__(self, target):
        self.thread = threading.Thread(target=target, daemon=True)
        self.thread.start()


class Run:
    def __init__(self, args):
        self.args = args
        self.outcomes = collections.Counter()
        self.exceptions = collections.Counter()
        self.messages = collections.Counter()    # (type, first words of the message)
        self.signals = collections.Counter()     # signal name
        self.sanitizer = collections.Counter()   # report kind
        self.pools = collections.Counter()
        self.examples = {}
        self.generated = collections.Counter()   # ops in a program that ran
        self.reached = collections.Counter()     # ops in a program that returned
        self.programs = 0
        self.sequences = 0                       # worker processes that ran cases
        self.internal = 0                        # exceptions that are findings
        self.saved = collections.Counter()
        self.findings = []
        self.env = dict(os.environ)
        self.env_text = ""
        # Under the sanitizer the driver also ends a process past the
        # resident-size limit itself: memory the kernel library maps for its
        # large blocks does not count toward the sanitizer's own limits.
        self.rss_limit_mb = args.memory_mb + 1024 if args.asan and args.memory_mb else 0
        if self.rss_limit_mb:
            # A little above the resident-size limit, which ends a worker first.
            args.memory_group_bytes = (self.rss_limit_mb + 512) * 2**20
            args.memory_groups = set()
        if args.asan:
            extra = sanitizer_env(args.asan, args.memory_mb)
            self.env.update(extra)
            self.env_text = " ".join(f"{k}={v}" for k, v in extra.items())

    def record(self, reply, worker, death=None):
        outcome = reply.get("outcome")
        if outcome == "generator":
            self.outcomes["generator error"] += 1
            self.examples.setdefault(("generator", reply.get("type")), reply.get("message"))
            return
        self.programs += 1
        if "pool" in reply:
            self.pools[reply["pool"]] += 1
        ops = reply.get("ops") or []
        for op in ops:
            self.generated[op] += 1
        key = outcome
        internal = outcome == "exception" and (reply["type"] not in EXPECTED or INTERNAL.search(
            reply.get("message") or ""))
        if outcome == "exception":
            self.exceptions[reply["type"]] += 1
            self.messages[(reply["type"], (reply.get("message") or "")[:90])] += 1
            key = f"exception {reply['type']}"
            self.internal += bool(internal)
        elif outcome == "ok":
            for op in ops:
                self.reached[op] += 1
        self.outcomes[outcome] += 1
        finding = outcome in CRASHES or outcome == "disagree" or internal
        self.examples.setdefault(key, (reply.get("message") or "")[:300])
        if finding:
            return self.save(reply, worker, key, death)
        return None

    def save(self, reply, worker, key, death):
        """Writes the reproducer of a finding (within --per-kind per group);
        returns the shrink of its sequence to run, if any."""
        args = self.args
        targets = reply.get("targets") or ["?"]
        # One group per outcome and cause: a sanitizer's report by its kind
        # and place, another crash by the operations, an exception by the
        # message's words (no numbers, names or paths).
        if key.startswith("exception"):
            words = re.sub(r"'[^']*'|\"[^\"]*\"|/\S+|\d+", "_", reply.get("message") or "")[:70]
            group = (key, words)
        elif death and death[0] == "sanitizer":
            group = (key, (death[1], death[2]))
        else:
            group = (key, tuple(sorted(set(targets))))
        self.saved[group] += 1
        if self.saved[group] > args.per_kind:
            return None
        record = worker.record(reply["index"])
        if record is None:
            return None
        # A crash in a sequence replays the whole sequence (its last case the
        # one that died); another finding its case alone, and the sequence
        # up to it beside.
        sequence = worker.records() if args.sequence else [record]
        crash = key in CRASHES
        safe = key.replace(" ", "-")
        if death and death[0] in ("signal", "sanitizer"):
            safe = f"{safe}-{death[1]}"
        name = (f"{safe}_{'+'.join(sorted(set(targets)))[:80]}_s{args.seed}"
                f"_{reply['index']}.py").replace("/", "_").replace(" ", "-")
        message = reply.get("message") or ""
        title = f"{key}: {message.splitlines()[0][:200] if message else ''}"
        note = ""
        if death:
            title = f"{key} ({death[1]}{', ' + death[2] if death[2] else ''})"
            lines = [x for x in message.splitlines() if not x.startswith("Extension modules:")]
            note = "What the worker wrote to its error stream (a report's start, or the end):\n" + \
                "\n".join(lines[:90] if "Sanitizer" in message or "runtime error" in message
                          else lines[-60:])
        path = os.path.join(args.out, name)
        cases = sequence if crash else [record]
        with open(path, "w") as f:
            f.write(op_replay.reproducer(cases, title, name, self.env_text, note))
        finding = {"kind": key, "detail": death[1] if death else "", "where": death[2] if death
                   else "", "targets": targets, "path": path, "message": message[:300],
                   "cases": len(cases)}
        if args.sequence and not crash and len(sequence) > 1:
            seq_path = path[:-3] + f"_seq{len(sequence)}.py"
            with open(seq_path, "w") as f:
                f.write(op_replay.reproducer(sequence, title, os.path.basename(seq_path),
                                             self.env_text, note))
            finding["sequence_path"] = seq_path
        self.findings.append(finding)
        if (crash and death and death[0] in ("signal", "sanitizer") and len(cases) > 1 and
                args.shrink_seconds > 0 and self.saved[group] == 1):
            return lambda: self.shrink(finding, cases, death, title, note)
        return None

    def shrink(self, finding, cases, death, title, note):
        started = time.monotonic()
        try:
            positions, trials, how = op_replay.shrink(
                sys.executable, finding["path"], len(cases), self.env, death[:2],
                started + self.args.shrink_seconds, self.args.timeout,
                rss_limit_mb=self.rss_limit_mb)
        except Exception as e:  # noqa: BLE001 - a shrink that fails leaves the sequence
            finding["shrink"] = {"error": f"{type(e).__name__}: {e}"}
            return
        finding["shrink"] = {"cases": len(positions), "of": len(cases), "trials": len(trials),
                             "seconds": round(time.monotonic() - started), "how": how}
        if len(positions) < len(cases):
            path = finding["path"][:-3] + f"_min{len(positions)}.py"
            with open(path, "w") as f:
                f.write(op_replay.reproducer([cases[i] for i in positions], title,
                                             os.path.basename(path), self.env_text,
                                             f"Shrunk from {len(cases)} cases: {how}.\n" + note))
            finding["shortest"] = path

    def died(self, w, rc, timed_out=False, at_exit=False):
        """Records the death of a worker during its case (or, ending a
        sequence, at its exit); returns the shrink to run in its place."""
        tail = w.stderr_tail(400000)  # a report may end in the process's memory map
        death = op_replay.classify_death(rc, tail, timed_out)
        if w.over_memory:
            death = ("memory", "resident-size limit", "")
        if death is None:
            return None
        if at_exit:
            if not w.history:
                return None
            w.index = w.history[-1]
        outcome, detail, where = death
        if outcome == "signal":
            self.signals[detail] += 1
        elif outcome == "sanitizer":
            self.sanitizer[detail] += 1
        # A sanitizer's report from its first line (the kind, the stack of
        # the fault, where the memory came from); else the end of the stream.
        start = max(tail.rfind("ERROR: AddressSanitizer"), tail.rfind(": runtime error:"))
        excerpt = tail[tail.rfind("\n", 0, start) + 1:][:6000] if start >= 0 else tail[-3000:]
        message = (f"no answer within {self.args.timeout} s" if timed_out else
                   f"exit {rc}{' after the sequence' if at_exit else ''}\n{excerpt}")
        reply = {"index": w.index, "outcome": outcome, "type": detail, "message": message}
        record = w.record(w.index)
        if record:
            reply.update(ops=record["ops"], targets=record["targets"], pool=record["pool"])
        if at_exit:  # the case itself was counted when it returned
            self.outcomes[f"{outcome} at exit"] += 1
            return self.save(reply, w, outcome, death)
        return self.record(reply, w, death)

    def watch_memory(self, slots, running):
        """Ends a worker past the resident-size limit (every 20 ms)."""
        while running[0]:
            for w in list(slots):
                if (isinstance(w, Worker) and w.proc.poll() is None and
                        op_replay.resident_bytes(w.proc.pid) > self.rss_limit_mb * 2**20):
                    w.over_memory = True
                    try:
                        os.kill(w.proc.pid, signal.SIGKILL)
                    except OSError:
                        pass
            time.sleep(0.02)

    def main(self):
        args = self.args
        os.makedirs(args.out, exist_ok=True)
        slots = [Worker(args, i, self.env) for i in range(args.workers)]
        running = [True]
        if self.rss_limit_mb:
            threading.Thread(target=self.watch_memory, args=(slots, running), daemon=True).start()
        next_index = args.start
        stop_at = time.monotonic() + args.seconds if args.seconds else None
        end_index = args.start + args.cases if args.cases else None
        started = time.monotonic()
        last_report = started

        def more():
            if stop_at is not None and time.monotonic() >= stop_at:
                return False
            return end_index is None or next_index < end_index

        def done(slot, shrink=None):
            """A worker that ended: its place goes to a shrink, a new worker
            or nobody."""
            if isinstance(slot, Worker):
                if slot.history:
                    self.sequences += 1
                if shrink is None:
                    slot.discard()
            if shrink is not None:
                def job(w=slot):
                    shrink()
                    w.discard()
                return Shrinking(job)
            return Worker(args, slot.wid, self.env) if more() else None

        while True:
            for i, w in enumerate(slots):
                if isinstance(w, Shrinking) and not w.thread.is_alive():
                    slots[i] = Worker(args, i, self.env) if more() else None
                elif isinstance(w, Worker) and w.ready and w.index is None and not w.retiring:
                    if args.sequence and len(w.history) >= args.sequence or not more():
                        w.retire(args.timeout)
                    else:
                        w.send(next_index, args.timeout)
                        next_index += 1
            live = [w for w in slots if isinstance(w, Worker)]
            if not live and not any(isinstance(w, Shrinking) for w in slots):
                break
            if not live:
                time.sleep(0.2)
                continue
            now = time.monotonic()
            wait = min([w.deadline - now for w in live if w.deadline] + [1.0])
            readable, _, _ = select.select([w.proc.stdout for w in live], [], [], max(wait, 0))
            for w in live:
                i = slots.index(w)
                if w.proc.stdout in readable:
                    lines = w.lines()
                    if lines is None:  # the worker exited or died
                        rc = w.proc.wait()
                        w.stderr.flush()
                        shrink = None
                        if w.index is not None:
                            shrink = self.died(w, rc)
                        elif w.retiring:
                            shrink = self.died(w, rc, at_exit=True)
                        elif not w.ready:
                            sys.stderr.write(f"worker {w.wid} failed to start:\n"
                                             f"{w.stderr_tail()}\n")
                            return 2
                        w.stderr.close()
                        slots[i] = done(w, shrink)
                        continue
                    for reply in lines:
                        if "ready" in reply:
                            w.ready = True
                            continue
                        w.index, w.deadline = None, None
                        self.record(reply, w)
                elif w.deadline and time.monotonic() > w.deadline:
                    w.kill()
                    if w.retiring:
                        self.outcomes["hang at exit"] += 1
                    else:
                        self.died(w, None, timed_out=True)
                    w.stderr.close()
                    slots[i] = done(w)
            if time.monotonic() - last_report > 60:
                last_report = time.monotonic()
                sys.stderr.write(f"[{int(last_report - started)} s] {self.programs} programs, "
                                 f"{self.sequences} sequences, {dict(self.outcomes)}\n")
        running[0] = False
        self.elapsed = time.monotonic() - started
        return self.report()

    def report(self):
        args = self.args
        sigs = json.load(open(_signature_path(args)))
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
        build = f", the sanitizer build {args.asan}" if args.asan else ""
        print(f"configuration: seed {args.seed}, pipeline {args.pipeline}, pool {args.pool}, "
              f"{args.workers} workers, sequences of {args.sequence or 'the whole run'}, "
              f"extremes {args.extremes}{build}, {self.elapsed:.0f} s")
        print(f"programs run: {self.programs} (pool sizes: "
              f"{', '.join(f'{k}: {v}' for k, v in sorted(self.pools.items())) or '-'})")
        print(f"sequences (worker processes that ran cases): {self.sequences}")
        print("outcomes:")
        for key in ("ok", "exception", "disagree", "signal", "sanitizer", "hang", "memory",
                    "generator error"):
            detail = ""
            if key == "signal" and self.signals:
                detail = " (" + ", ".join(f"{k} {v}" for k, v in self.signals.most_common()) + ")"
            if key == "sanitizer" and self.sanitizer:
                detail = " (" + ", ".join(f"{k} {v}" for k, v in self.sanitizer.most_common()) + ")"
            if key == "exception":
                detail = f" (of which internal errors: {self.internal})"
            print(f"  {key}: {self.outcomes.get(key, 0)}{detail}")
        for key, n in sorted(self.outcomes.items()):
            if key.endswith("at exit"):
                print(f"  {key} (a sequence's process ending): {n}")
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
            what = "+".join(map(str, what)) if isinstance(what, tuple) else repr(what)
            print(f"  {k}: {what} x{n}")
        for f in self.findings:
            if "shrink" in f:
                sh = f["shrink"]
                print(f"  shrunk {os.path.basename(f['path'])}: " +
                      (sh["error"] if "error" in sh else
                       f"{sh['cases']} of {sh['of']} cases in {sh['trials']} replays, "
                       f"{sh['seconds']} s ({sh['how']})"))
        if args.figures:
            with open(args.figures, "w") as f:
                json.dump({"seed": args.seed, "pipeline": args.pipeline, "pool": args.pool,
                           "workers": args.workers, "seconds": round(self.elapsed),
                           "sequence": args.sequence, "extremes": args.extremes,
                           "asan": args.asan or "", "programs": self.programs,
                           "sequences": self.sequences, "pools": dict(self.pools),
                           "outcomes": dict(self.outcomes), "internal": self.internal,
                           "exceptions": dict(self.exceptions), "signals": dict(self.signals),
                           "sanitizer": dict(self.sanitizer),
                           "messages": [(t, m, n) for (t, m), n in self.messages.most_common(300)],
                           "reached": sorted(op for op in every if op in self.reached),
                           "never_reached": never,
                           "never_generated": never_generated,
                           "no_kernel": sorted(unknown),
                           "findings": self.findings,
                           "saved_by_group": {f"{k} | {w if isinstance(w, str) else '+'.join(map(str, w))}": n
                                              for (k, w), n in self.saved.items()}},
                          f, indent=1)
        crashes = sum(self.outcomes.get(k, 0) for k in CRASHES)
        if args.fail_on_crash and crashes:
            print(f"FAILED: {crashes} signal/sanitizer/hang/memory outcomes")
            return 1
        return 0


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


def _signature_path(args=None):
    if args is not None and args.asan:
        return os.path.join(args.asan, "python", "vondrel_op_signatures.json")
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
    p.add_argument("--pipeline", choices=["on", "off", "both", "mix"], default="on",
                   help="the pass pipeline (on), -O0 (off), both with results compared, or "
                        "one of these per case (mix)")
    p.add_argument("--pool", default="8",
                   help="CPU pool capacity (pa.set_cpu_count); several (1,8): one per case")
    p.add_argument("--timeout", type=float, default=None,
                   help="seconds per case (20; 60 with --asan)")
    p.add_argument("--memory-mb", type=int, default=4096,
                   help="address-space limit per worker, resident-size with --asan (0: none)")
    p.add_argument("--mutate", type=float, default=0.2, help="share of mutated programs")
    p.add_argument("--extremes", type=float, default=0.0,
                   help="share of integer operands given extreme values and of texts naming a "
                        "choice given unknown words (0: none)")
    p.add_argument("--sequence", type=int, default=0,
                   help="cases per worker process, a crash replaying the whole sequence "
                        "(0: workers live for the run, a finding replays its case alone)")
    p.add_argument("--shrink-seconds", type=float, default=240,
                   help="time to shrink a crashing sequence to a failing suffix or pair")
    p.add_argument("--asan", nargs="?", const=os.path.join(ROOT, "build-asan"), default="",
                   metavar="BUILD",
                   help="run the workers on this AddressSanitizer build (default build-asan/)")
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
    p.add_argument("--cases-dir", default="", help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.timeout is None:
        args.timeout = 60 if args.asan else 20
    if args.worker:
        worker_main(args)
        return 0
    if args.summarize:
        summarize(args.summarize)
        return 0
    if not args.seconds and not args.cases:
        args.cases = 200
    if args.asan:
        args.asan = os.path.abspath(args.asan)
    with tempfile.TemporaryDirectory(prefix="op_fuzz-") as work:
        args.work = work
        try:
            return Run(args).main()
        finally:
            for group in getattr(args, "memory_groups", ()):
                try:
                    os.rmdir(group)  # empty once its workers have ended
                except OSError:
                    pass


if __name__ == "__main__":
    sys.exit(main())
