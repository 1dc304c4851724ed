/*
 * A mutex guards the task queue and the stop flag, and a condition variable wakes the one thread
 * that takes tasks.
 */
#include "mirntop/worker.hpp"

namespace mirntop {

// thread_ is declared last, so serve() starts with the mutex, queue and flag already built.
Worker::Worker() : thread_([this] { serve(); }) {}

Worker::~Worker() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void Worker::submit(std::move_only_function<void()> task) {
  {
    const std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void Worker::serve() {
  for (;;) {
    std::move_only_function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs with the mutex released, so submit() can queue more meanwhile.
    task();
  }
}

}  // namespace mirntop
