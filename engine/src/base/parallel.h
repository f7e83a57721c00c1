// Work side by side: every item is done before the call returns, and an item that ends by an
// exception is reported to the caller instead of ending the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

namespace kelvane::parallel {

// Number of processors this process may run on (its affinity mask, else those online), at least 1.
std::size_t online_processors();

// The row bands worth running side by side over `rows` rows of `work` units in all: at most one a
// thread and one a row, each with at least 2^`min_shift` units, since smaller bands cost more in
// starting a thread than they save; at least 1.
std::size_t worthwhile_bands(std::size_t threads, std::uint64_t rows, std::uint64_t work, unsigned min_shift);

// Runs work(i) for i in 0..count-1, one fresh scoped thread each (count 1 runs on the caller's
// thread), all at once: for work whose parts wait on one another; for_each_index serves the rest
// without starting threads. Returns, per worker, the exception it ended with (null when it finished
// normally).
std::vector<std::exception_ptr> run_scoped(std::size_t count, const std::function<void(std::size_t)>& work);

// Runs work(worker, i) for every i in 0..count-1 on up to `threads` threads (the caller's alone when
// that is 1 or less): the caller's and the process's kept helper threads that are idle; each takes
// the next index not yet taken, so `work`
// must give the same result whichever thread runs it, and must not wait for another item. `worker`
// (below max(threads, 1)) names the thread, for buffers of its own: no two threads run with the same
// one at once. Calls may nest (a work item may call it again; such a call never waits for a busy
// thread) and may come from several threads at once. Every index is done before the call returns;
// the first exception of a work item in index order is rethrown.
void for_each_index(std::size_t count, std::size_t threads,
                    const std::function<void(std::size_t worker, std::size_t index)>& work);

}  // namespace kelvane::parallel
