#include "base/parallel.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace kelvane::parallel {

std::size_t online_processors() {
  // A process limited to some processors (taskset, cgroup cpusets) gets no more workers than it
  // may run at once.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<std::size_t>(n) : 1;
}

std::size_t worthwhile_bands(std::size_t threads, std::uint64_t rows, std::uint64_t work, unsigned min_shift) {
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(threads, 1, std::max<std::uint64_t>(1, std::min(rows, work >> min_shift))));
}

std::vector<std::exception_ptr> run_scoped(std::size_t count, const std::function<void(std::size_t)>& work) {
  std::vector<std::exception_ptr> faults(count);
  auto guarded = [&](std::size_t i) {
    try {
      work(i);
    } catch (...) {
      faults[i] = std::current_exception();
    }
  };
  if (count == 1) {
    guarded(0);
    return faults;
  }
  std::vector<std::jthread> threads;
  threads.reserve(count);
  for (std::size_t i = 0; i < count; ++i) threads.emplace_back(guarded, i);
  threads.clear();  // joins
  return faults;
}

namespace {

// One for_each_index call: its indices go to the caller (worker 0) and to the pool's idle threads
// that join it, each under a worker id of its own below `threads`.
struct Job {
  std::size_t count = 0;
  std::size_t threads = 0;
  const std::function<void(std::size_t, std::size_t)>* work = nullptr;
  std::vector<std::exception_ptr> faults;
  std::atomic<std::size_t> next{0};
  // Guarded by the pool's lock: the next helper's worker id, and the helpers inside the job.
  std::size_t next_worker = 1;
  std::size_t helpers = 0;
  std::condition_variable helpers_done;

  void drain(std::size_t worker) {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      try {
        (*work)(worker, i);
      } catch (...) {
        faults[i] = std::current_exception();
      }
    }
  }
  bool open() const { return next_worker < threads && next.load(std::memory_order_relaxed) < count; }
};

// Threads kept for the life of the process, each waiting to help whichever call has indices left.
// The caller always takes items too (worker 0), beside at most `threads` - 1 helpers: a caller that
// only waited would still be running when the helpers wake, and the scheduler, seeing its processor
// busy, would stack two helpers on one of the others and leave the caller's idle once it sleeps,
// for as long as the two stay cache-hot (a quarter of the call's processors lost for tens of
// milliseconds). A helper only ever joins a call while it is idle and the caller takes every index
// no helper has, so a call never waits for a busy thread: it waits only for the helpers already
// inside it to finish their items.
class Pool {
 public:
  static Pool& instance() {
    static Pool pool;
    return pool;
  }

  void run(Job& job) {
    {
      std::unique_lock lock(mutex_);
      grow(job.threads - 1, lock);
      jobs_.push_back(&job);
    }
    wake_.notify_all();
    job.drain(0);
    std::unique_lock lock(mutex_);
    job.helpers_done.wait(lock, [&] { return job.next.load() >= job.count && job.helpers == 0; });
    jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
  }

  ~Pool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    workers_.clear();  // joins
  }

 private:
  // Starts threads until `wanted` are kept (at most the machine's processors less the caller's). A
  // thread that cannot be started leaves fewer helpers: the callers take their share.
  void grow(std::size_t wanted, std::unique_lock<std::mutex>&) {
    wanted = std::min<std::size_t>(wanted, std::max(std::thread::hardware_concurrency(), 2u) - 1);
    while (workers_.size() < wanted) {
      try {
        workers_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        return;
      }
    }
  }

  Job* open_job() const {
    for (Job* job : jobs_) {
      if (job->open()) return job;
    }
    return nullptr;
  }

  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      Job* job = nullptr;
      // Work still open when the pool is told to stop is done first: its caller may be waiting.
      wake_.wait(lock, [&] { return (job = open_job()) != nullptr || stopping_; });
      if (job == nullptr) return;
      const std::size_t worker = job->next_worker++;
      ++job->helpers;
      lock.unlock();
      job->drain(worker);
      lock.lock();
      // Notified under the lock: the caller cannot return, and the job end, before this is done.
      if (--job->helpers == 0) job->helpers_done.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Job*> jobs_;
  bool stopping_ = false;
  std::vector<std::jthread> workers_;  // last: joined before the rest goes
};

}  // namespace

void for_each_index(std::size_t count, std::size_t threads,
                    const std::function<void(std::size_t worker, std::size_t index)>& work) {
  Job job;
  job.count = count;
  job.threads = std::min(threads, count);
  job.work = &work;
  job.faults.resize(count);
  if (job.threads >= 2) {
    Pool::instance().run(job);
  } else {
    job.drain(0);
  }
  for (const std::exception_ptr& fault : job.faults) {
    if (fault) std::rethrow_exception(fault);
  }
}

}  // namespace kelvane::parallel
