/*
 * Starts tasks on threads of their own and waits for them.
 */
#include "core/concurrency/threads.hpp"

#include <system_error>

namespace quarlo::concurrency {

bool ThreadGroup::start(std::function<void()> task) {
  try {
    threads_.emplace_back(std::move(task));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void ThreadGroup::join() {
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  // Emptied, so the destructor's join() after an explicit one finds nothing.
  threads_.clear();
}

}  // namespace quarlo::concurrency
