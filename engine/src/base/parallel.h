// Scoped worker threads: every worker is joined before the call returns, and a worker that ends by
// an exception is reported to the joiner instead of ending the process.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

namespace kelvane::parallel {

// Number of processors this process may run on (its affinity mask, else those online), at least 1.
std::size_t online_processors();

// Runs work(i) for i in 0..count-1, one scoped thread each (count 1 runs on the caller's thread).
// Returns, per worker, the exception it ended with (null when it finished normally).
std::vector<std::exception_ptr> run_scoped(std::size_t count, const std::function<void(std::size_t)>& work);

}  // namespace kelvane::parallel
