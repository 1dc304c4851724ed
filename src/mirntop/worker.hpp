#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace mirntop {

// A thread of its own for the work that would keep the runtime's thread from keys and frames (parsing
// a large answer and deriving its tables). A job reads only what it was given and hands its result
// back by value: the coroutine that waits for it resumes on its own executor, so nothing is shared
// between the threads but the queue. Jobs run one at a time, in the order given.
class Worker {
 public:
  Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  // Waits for the job running; the jobs not started are dropped with their waiting coroutines.
  ~Worker();

  // Runs `job` on the worker and resumes with its result (which must be default-constructible); what
  // the job throws is thrown here. The runtime counts the job as work until it is handed back.
  template <typename Result>
  asio::awaitable<Result> run(std::move_only_function<Result()> job) {
    const auto executor = co_await asio::this_coro::executor;
    // Named, not a temporary of the co_await expression: g++ 12 may destroy such temporaries twice.
    auto initiation = [this, executor](auto handler, std::move_only_function<Result()> job) {
      submit([handler = std::move(handler), job = std::move(job),
              work = asio::make_work_guard(executor)]() mutable {
        std::exception_ptr failure;
        Result result{};
        try {
          result = job();
        } catch (...) {
          failure = std::current_exception();
        }
        const auto home = work.get_executor();
        asio::post(home,
                   [handler = std::move(handler), failure, result = std::move(result),
                    work = std::move(work)]() mutable { std::move(handler)(failure, std::move(result)); });
      });
    };
    Result result =
        co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, Result)>(
            std::move(initiation), asio::use_awaitable, std::move(job));
    co_return result;
  }

 private:
  void submit(std::move_only_function<void()> task);
  void serve();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace mirntop
