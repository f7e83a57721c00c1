#include "cancel_token.h"

namespace kelvane {

KVCancelToken::KVCancelToken() : state_(std::make_shared<State>()) {}

void KVCancelToken::cancel() const {
  if (state_->cancelled) return;
  state_->cancelled = true;
  // Taken out first: a woken flow may register or forget while the list is walked.
  auto wakers = std::move(state_->wakers);
  state_->wakers.clear();
  for (auto& [id, wake] : wakers) wake();
}

std::uint64_t KVCancelToken::onCancel(std::function<void()> wake) const {
  const std::uint64_t id = state_->next++;
  state_->wakers.emplace_back(id, std::move(wake));
  return id;
}

void KVCancelToken::forget(std::uint64_t id) const {
  std::erase_if(state_->wakers, [id](const auto& entry) { return entry.first == id; });
}

void KVPause::await_suspend(std::coroutine_handle<> waiting) {
  // Whichever comes first resumes the flow; the other finds `done` set.
  struct Shared {
    bool done = false;
    Scheduler::TaskId timer = 0;
    std::uint64_t waker = 0;
  };
  auto shared = std::make_shared<Shared>();
  Scheduler& scheduler = scheduler_;
  KVCancelToken token = token_;
  shared->waker = token.onCancel([shared, &scheduler, waiting] {
    if (shared->done) return;
    shared->done = true;
    scheduler.cancel(shared->timer);
    waiting.resume();
  });
  shared->timer = scheduler.schedule(delay_, [shared, token, waiting] {
    if (shared->done) return;
    shared->done = true;
    token.forget(shared->waker);
    waiting.resume();
  });
}

}  // namespace kelvane
