// Locks the compiler can check: clang's thread-safety analysis
// (-Wthread-safety) sees which lock guards which data and warns about an
// access without it, a lock taken twice or one left held. The attributes
// are clang's; other compilers see nothing. The standard mutexes carry no
// attributes, so the locks the analysis follows are these thin wrappers.
#pragma once

#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define SCANKIT_THREAD_ATTR(x) __attribute__((x))
#else
#define SCANKIT_THREAD_ATTR(x)
#endif

#define SCANKIT_CAPABILITY(name) SCANKIT_THREAD_ATTR(capability(name))
#define SCANKIT_SCOPED_CAPABILITY SCANKIT_THREAD_ATTR(scoped_lockable)
#define SCANKIT_GUARDED_BY(lock) SCANKIT_THREAD_ATTR(guarded_by(lock))
#define SCANKIT_PT_GUARDED_BY(lock) SCANKIT_THREAD_ATTR(pt_guarded_by(lock))
#define SCANKIT_REQUIRES(...) SCANKIT_THREAD_ATTR(requires_capability(__VA_ARGS__))
#define SCANKIT_REQUIRES_SHARED(...) SCANKIT_THREAD_ATTR(requires_shared_capability(__VA_ARGS__))
#define SCANKIT_ACQUIRE(...) SCANKIT_THREAD_ATTR(acquire_capability(__VA_ARGS__))
#define SCANKIT_ACQUIRE_SHARED(...) SCANKIT_THREAD_ATTR(acquire_shared_capability(__VA_ARGS__))
#define SCANKIT_RELEASE(...) SCANKIT_THREAD_ATTR(release_capability(__VA_ARGS__))
#define SCANKIT_RELEASE_SHARED(...) SCANKIT_THREAD_ATTR(release_shared_capability(__VA_ARGS__))
#define SCANKIT_RELEASE_GENERIC(...) SCANKIT_THREAD_ATTR(release_generic_capability(__VA_ARGS__))
#define SCANKIT_EXCLUDES(...) SCANKIT_THREAD_ATTR(locks_excluded(__VA_ARGS__))

namespace platform {

// A std::mutex the analysis knows as a lock.
class SCANKIT_CAPABILITY("mutex") Mutex {
public:
    void lock() SCANKIT_ACQUIRE() { m_mutex.lock(); }
    void unlock() SCANKIT_RELEASE() { m_mutex.unlock(); }

private:
    std::mutex m_mutex;
};

// A std::shared_mutex the analysis knows as a lock: exclusive for writers,
// shared for readers.
class SCANKIT_CAPABILITY("shared mutex") SharedMutex {
public:
    void lock() SCANKIT_ACQUIRE() { m_mutex.lock(); }
    void unlock() SCANKIT_RELEASE() { m_mutex.unlock(); }
    void lock_shared() SCANKIT_ACQUIRE_SHARED() { m_mutex.lock_shared(); }
    void unlock_shared() SCANKIT_RELEASE_SHARED() { m_mutex.unlock_shared(); }

private:
    std::shared_mutex m_mutex;
};

// Holds a Mutex (or a SharedMutex exclusively) for its scope.
template <class M> class SCANKIT_SCOPED_CAPABILITY ScopedLock {
public:
    explicit ScopedLock(M& m) SCANKIT_ACQUIRE(m) : m_mutex(m) { m_mutex.lock(); }
    ~ScopedLock() SCANKIT_RELEASE() { m_mutex.unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    M& m_mutex;
};

using MutexLock = ScopedLock<Mutex>;
using WriteLock = ScopedLock<SharedMutex>;

// Holds a SharedMutex shared for its scope.
class SCANKIT_SCOPED_CAPABILITY ReadLock {
public:
    explicit ReadLock(SharedMutex& m) SCANKIT_ACQUIRE_SHARED(m) : m_mutex(m) {
        m_mutex.lock_shared();
    }
    ~ReadLock() SCANKIT_RELEASE() { m_mutex.unlock_shared(); }
    ReadLock(const ReadLock&) = delete;
    ReadLock& operator=(const ReadLock&) = delete;

private:
    SharedMutex& m_mutex;
};

} // namespace platform
