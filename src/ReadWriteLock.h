// The module's reader-writer lock: many readers or one writer, neither
// recursive nor upgradable. Linux: a POSIX read-write lock; Windows: a slim
// reader-writer lock of the system.
#pragma once

#ifndef _WIN32
#include <pthread.h>
#else
#include <windows.h>
#endif

namespace Zelvix2 {

#ifndef _WIN32
// Copying is deleted because a pthread lock object must stay at the address where it was
// initialised.
class ReadWriteLockLinux {
 public:
  ReadWriteLockLinux() { pthread_rwlock_init(&m_lock, nullptr); }
  ~ReadWriteLockLinux() { pthread_rwlock_destroy(&m_lock); }
  ReadWriteLockLinux(const ReadWriteLockLinux&) = delete;
  ReadWriteLockLinux& operator=(const ReadWriteLockLinux&) = delete;

  void lockExclusive() { pthread_rwlock_wrlock(&m_lock); }
  void lockShared() { pthread_rwlock_rdlock(&m_lock); }
  // Both unlocks make the same call, which releases whatever mode the calling thread holds; the
  // Windows build needs the mode to match.
  void unlockExclusive() { pthread_rwlock_unlock(&m_lock); }
  void unlockShared() { pthread_rwlock_unlock(&m_lock); }

 private:
  pthread_rwlock_t m_lock;
};
using ReadWriteLock = ReadWriteLockLinux;
#else
class ReadWriteLockWindows {
 public:
  ReadWriteLockWindows() { InitializeSRWLock(&m_lock); }
  // A slim reader-writer lock needs no teardown, so the destructor is empty.
  ~ReadWriteLockWindows() {}
  ReadWriteLockWindows(const ReadWriteLockWindows&) = delete;
  ReadWriteLockWindows& operator=(const ReadWriteLockWindows&) = delete;

  void lockExclusive() { AcquireSRWLockExclusive(&m_lock); }
  void lockShared() { AcquireSRWLockShared(&m_lock); }
  void unlockExclusive() { ReleaseSRWLockExclusive(&m_lock); }
  void unlockShared() { ReleaseSRWLockShared(&m_lock); }

 private:
  SRWLOCK m_lock;
};
using ReadWriteLock = ReadWriteLockWindows;
#endif

}  // namespace Zelvix2

using ReadWriteLock = Zelvix2::ReadWriteLock;

// Takes the lock exclusively for the guard's scope and releases it once on destruction; the lock
// must outlive the guard, which holds only a reference.
class ReadWriteLock_ExclusiveGuard {
 public:
  explicit ReadWriteLock_ExclusiveGuard(ReadWriteLock& lock) : m_lock(lock) { m_lock.lockExclusive(); }
  ~ReadWriteLock_ExclusiveGuard() { m_lock.unlockExclusive(); }
  ReadWriteLock_ExclusiveGuard(const ReadWriteLock_ExclusiveGuard&) = delete;
  ReadWriteLock_ExclusiveGuard& operator=(const ReadWriteLock_ExclusiveGuard&) = delete;

 private:
  ReadWriteLock& m_lock;
};

// Threads may hold shared guards at the same time, while an exclusive guard waits for all of them
// to go.
class ReadWriteLock_SharedGuard {
 public:
  explicit ReadWriteLock_SharedGuard(ReadWriteLock& lock) : m_lock(lock) { m_lock.lockShared(); }
  ~ReadWriteLock_SharedGuard() { m_lock.unlockShared(); }
  ReadWriteLock_SharedGuard(const ReadWriteLock_SharedGuard&) = delete;
  ReadWriteLock_SharedGuard& operator=(const ReadWriteLock_SharedGuard&) = delete;

 private:
  ReadWriteLock& m_lock;
};
