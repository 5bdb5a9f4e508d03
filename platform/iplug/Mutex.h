// The framework's per-instance lock: a recursive mutex (pthread on POSIX, a
// critical section on Windows). This header is the one place that picks.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

class RecursiveMutex
{
public:
  RecursiveMutex();
  ~RecursiveMutex();
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void Lock();
  // Takes the mutex when no other thread holds it; never waits.
  bool TryLock();
  void Unlock();

private:
#ifdef _WIN32
  CRITICAL_SECTION mCS;
#else
  pthread_mutex_t mMutex;
#endif
};

class ScopedLock
{
public:
  explicit ScopedLock(RecursiveMutex& m) : mM(m) { mM.Lock(); }
  ~ScopedLock() { mM.Unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

private:
  RecursiveMutex& mM;
};

#ifdef _WIN32
inline RecursiveMutex::RecursiveMutex() { InitializeCriticalSection(&mCS); }
inline RecursiveMutex::~RecursiveMutex() { DeleteCriticalSection(&mCS); }
inline void RecursiveMutex::Lock() { EnterCriticalSection(&mCS); }
inline bool RecursiveMutex::TryLock() { return TryEnterCriticalSection(&mCS) != 0; }
inline void RecursiveMutex::Unlock() { LeaveCriticalSection(&mCS); }
#else
inline RecursiveMutex::RecursiveMutex()
{
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mMutex, &attr);
  pthread_mutexattr_destroy(&attr);
}
inline RecursiveMutex::~RecursiveMutex() { pthread_mutex_destroy(&mMutex); }
inline void RecursiveMutex::Lock() { pthread_mutex_lock(&mMutex); }
inline bool RecursiveMutex::TryLock() { return pthread_mutex_trylock(&mMutex) == 0; }
inline void RecursiveMutex::Unlock() { pthread_mutex_unlock(&mMutex); }
#endif
