#pragma once
// A pause for a thread that watches a value another thread is about to change: it spins rather
// than sleeps, as waking a sleeping thread costs more than the wait on a busy or virtual machine.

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

}  // namespace kestrom::core
