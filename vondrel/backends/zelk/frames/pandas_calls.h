// Calls into pandas that the backend's kernels make. Each takes the
// interpreter lock itself for the Python work and gives it back before it
// returns (`execute` runs its kernels without the lock), so any kernel may
// call them, held lock or not; never from a CPU-pool task. Declared without
// the binding layer's headers so that any backend source may use them.
#ifndef VONDREL_BACKENDS_ZELK_PANDAS_CALLS_H_
#define VONDREL_BACKENDS_ZELK_PANDAS_CALLS_H_

#include <cstdint>
#include <string>
#include <vector>

#include <arrow/result.h>

namespace zelkbe {

// The strptime-style format that pandas guesses for one sample text (its
// guess_datetime_format), or the text "None" when it finds none. A Python
// error is not caught: it leaves the kernel as the binding layer's exception
// and `execute` raises it unchanged.
std::string infer_datetime_format(const std::string& sample);

// The length in nanoseconds that pandas.to_timedelta reads from the text.
// Invalid "Unexpected error: " and the Python error ("Type: message") when
// pandas cannot read it.
arrow::Result<int64_t> infer_duration_ns(const std::string& text);

// The order in which pandas' Series.sort_values puts `counts` (descending
// unless `ascending`): NumPy's default sort, whose order of equal counts is
// that of the sort NumPy picks for this processor. Without an interpreter
// in the process (a native test), a stable order (equal counts as they come).
std::vector<int64_t> pandas_sort_order(const std::vector<int64_t>& counts, bool ascending);

// Settles the frames made since the last call (python_frames.h): an array
// handed over without copying becomes writable when nothing but its frame
// refers to its memory any more, and is replaced by a copy otherwise. Called
// when a run has finished and its intermediate values are gone; takes the
// interpreter lock for the work, and does nothing (and needs no interpreter)
// when no such frame was made.
void SettlePandasFrames();

}  // namespace zelkbe

#endif  // VONDREL_BACKENDS_ZELK_PANDAS_CALLS_H_
