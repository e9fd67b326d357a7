// The engine's threads at the process's end. A host (the Python module) ends
// its process while threads of its own may still be inside the engine
// (daemon threads of a program): their work must not run on while the
// process's libraries are torn down (the allocator's teardown, the compute
// registry, the pools' own ends). From StopWorkAtExit on, no pool work is
// handed out: a thread of the engine that submits a pool task, starts one, or
// is done waiting for one waits where it is for the process to end (parks),
// unless it holds the host's lock (its next take of the lock parks it then).
// StopWorkAtExit waits for the threads still running engine work to park or
// leave, and when any thread is left inside the engine it ends the process
// at its exit with the program's status before any library's teardown runs.
//
//   EngineCall        a host thread's call into the engine (counted)
//   EngineTask        a pool task of the engine (counted; SpawnOrRefuse)
//   EngineWait        a counted thread waiting for pool tasks (not running)
//   HostLockHeld      the host's lock held by this thread (never parked)
#pragma once

namespace zelk {

// From the host's exit hook, on the thread that ends the process (it and
// the pool work it submits go on as usual): stops handing out pool work,
// waits up to `wait_ms` for the counted threads to park or leave the engine,
// and, when any thread is inside the engine then (parked or not), ends the
// process at its exit with its status (stdio flushed), before the
// libraries' teardown.
void StopWorkAtExit(int wait_ms);

// Whether StopWorkAtExit has been called.
bool WorkStoppedAtExit();

// Parks this thread when the work is stopped (and it may: it is not the
// ending thread's work and holds no host lock).
void ParkIfWorkStopped();

// Parks this thread for good: it waits for the process to end.
[[noreturn]] void ParkAtExit();

class EngineCall {
 public:
  EngineCall();
  ~EngineCall();
  EngineCall(const EngineCall&) = delete;
  EngineCall& operator=(const EngineCall&) = delete;
};

class EngineTask {
 public:
  // `from_ending_thread`: submitted by the ending thread's work.
  explicit EngineTask(bool from_ending_thread);
  ~EngineTask();
  EngineTask(const EngineTask&) = delete;
  EngineTask& operator=(const EngineTask&) = delete;

  // Whether this thread's work is the ending thread's (its tasks carry it).
  static bool OfEndingThread();

 private:
  bool saved_;
};

class EngineWait {
 public:
  EngineWait();
  ~EngineWait();  // parks when the work has stopped meanwhile
  EngineWait(const EngineWait&) = delete;
  EngineWait& operator=(const EngineWait&) = delete;

 private:
  bool was_counted_;
};

// The host's lock held by this thread (the host counts its takes and lets
// go): a thread that holds it is never parked by the engine.
void EnterHostLock();
void LeaveHostLock();
// For a scope that lets the lock go: the depth it takes away and gives back.
int TakeHostLockDepth();
void RestoreHostLockDepth(int depth);

}  // namespace zelk
