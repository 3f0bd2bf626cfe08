#pragma once
// A pause for a thread that watches a value another thread is about to change: it spins rather
// than sleeps, as waking a sleeping thread costs more than the wait on a busy or virtual machine.

#include <atomic>
#include <chrono>
#include <thread>

namespace kestrom::core {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#else
  std::this_thread::yield();
#endif
}

// Spins while value still holds seen, until the time given: the wait a thread makes before it
// sleeps on a change another thread is about to make.
template <typename T>
void SpinWhileUnchanged(const std::atomic<T>& value, T seen, std::chrono::steady_clock::time_point until) {
  while (value.load() == seen && std::chrono::steady_clock::now() < until) CpuRelax();
}

}  // namespace kestrom::core
