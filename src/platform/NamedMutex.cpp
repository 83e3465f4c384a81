#include "platform/NamedMutex.h"

#include "platform/IpcName.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

constexpr uint32_t kMagic = 0x534b4d58; // "SKMX"
constexpr uint32_t kInfinite = 0xFFFFFFFFu;
// How long an opener waits for another process that is initialising the
// shared object right now.
constexpr auto kInitWait = std::chrono::seconds(2);

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// ThreadSanitizer's runtime has no clocklock, and its timed lock does not
// see a lock taken over from a dead owner (it then reports the release as
// one of a mutex nobody locked): under it the timed wait polls the try
// lock, which it models fully, until the monotonic deadline.
int PollUntil(pthread_mutex_t* m, const timespec& deadline) {
    for (;;) {
        const int rc = pthread_mutex_trylock(m);
        if (rc != EBUSY)
            return rc;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > deadline.tv_sec ||
            (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
            return ETIMEDOUT;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The shared-memory object of one name.
struct SharedMutex {
    uint32_t magic;
    std::atomic<uint32_t> ready;
    pthread_mutex_t mutex;
};

// What this process knows of one name: the one mapping that every handle
// of the process uses (a robust mutex must be unlocked through the address
// it was locked through), and who of this process owns it how often.
struct Entry {
    SharedMutex* shared = nullptr;
    unsigned handles = 0;
    uint64_t owner = 0; // owner token, 0 = no thread of this process
    uint32_t count = 0;
};

struct Table {
    std::mutex mutex;
    std::map<std::string, Entry> entries;
};

// Deliberately never destroyed: mutex handles may be closed from static
// destructors of other libraries.
Table& GetTable() {
    static auto* table = new Table;
    return *table;
}

std::atomic<uint64_t> g_nextToken{1};

// The calling thread's owner token: never 0 and never reused, so a token
// left in the table by a thread that died cannot match a later thread. A
// child process after fork() draws a new one: it inherits the parent's
// memory but owns none of its mutexes.
uint64_t ThreadToken() {
    thread_local uint64_t token = 0;
    thread_local pid_t pid = 0;
    const pid_t now = getpid();
    if (token == 0 || pid != now) {
        token = g_nextToken.fetch_add(1);
        pid = now;
    }
    return token;
}

std::string ShmName(const std::string& name) {
    return IpcName("mutex", name);
}

bool InitMutex(SharedMutex* s) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return false;
    bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
              pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
              pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK) == 0 &&
              pthread_mutex_init(&s->mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    if (ok) {
        s->magic = kMagic;
        s->ready.store(1, std::memory_order_release);
    }
    return ok;
}

// Opens (or creates) and maps the shared object. The object is initialised
// under an flock on it by whichever process first finds it uninitialised,
// so two creators racing never both initialise it, and a creator that died
// half-way is finished by the next opener.
SharedMutex* MapShared(const std::string& name, bool& existed) {
    const std::string shm = ShmName(name);
    existed = false;
    bool created = false;
    const int fd = OpenSharedObject(shm, created);
    if (fd < 0)
        return nullptr;
    existed = !created;
    const auto deadline = std::chrono::steady_clock::now() + kInitWait;
    bool locked = false;
    while (!(locked = flock(fd, LOCK_EX | LOCK_NB) == 0) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!locked) {
        close(fd);
        return nullptr;
    }
    struct stat st {};
    SharedMutex* s = nullptr;
    if (fstat(fd, &st) == 0 && (static_cast<size_t>(st.st_size) >= sizeof(SharedMutex) ||
                                ftruncate(fd, sizeof(SharedMutex)) == 0)) {
        void* p = mmap(nullptr, sizeof(SharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) {
            s = static_cast<SharedMutex*>(p);
            if ((s->ready.load(std::memory_order_acquire) != 1 || s->magic != kMagic) &&
                !InitMutex(s)) {
                munmap(p, sizeof(SharedMutex));
                s = nullptr;
            }
        }
    }
    // The mapping holds the open file description, so closing the
    // descriptor alone would keep the flock: unlock explicitly.
    flock(fd, LOCK_UN);
    close(fd);
    return s;
}

} // namespace

struct NamedMutex::Impl {
    std::string name;
    Entry* entry = nullptr; // in the table; stable (std::map)
    uint32_t heldHere = 0;  // successful waits through this handle not yet released
};

NamedMutex::NamedMutex(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

std::unique_ptr<NamedMutex> NamedMutex::Open(const std::string& name, bool* existed) {
    Table& table = GetTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.entries.find(name);
    bool found = true;
    if (it == table.entries.end() || !it->second.shared) {
        SharedMutex* s = MapShared(name, found);
        if (!s)
            return nullptr;
        it = table.entries.emplace(name, Entry{}).first;
        it->second.shared = s;
    }
    if (existed)
        *existed = found;
    ++it->second.handles;
    auto impl = std::make_unique<Impl>();
    impl->name = name;
    impl->entry = &it->second;
    return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(impl)));
}

NamedMutex::~NamedMutex() {
    Table& table = GetTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    Entry& e = *m_impl->entry;
    // Closing a handle gives up what the calling thread holds through it.
    if (m_impl->heldHere > 0 && e.owner == ThreadToken()) {
        e.count = e.count > m_impl->heldHere ? e.count - m_impl->heldHere : 0;
        if (e.count == 0) {
            e.owner = 0;
            pthread_mutex_unlock(&e.shared->mutex);
        }
    }
    // The mapping stays while a thread of this process still owns the
    // mutex: its robust list points into it.
    if (--e.handles == 0 && e.owner == 0) {
        munmap(e.shared, sizeof(SharedMutex));
        table.entries.erase(m_impl->name);
    }
}

WaitResult NamedMutex::Wait(uint32_t timeoutMs) {
    Table& table = GetTable();
    const uint64_t token = ThreadToken();
    Entry& e = *m_impl->entry;
    {
        std::lock_guard<std::mutex> lock(table.mutex);
        if (e.owner == token) {
            ++e.count;
            ++m_impl->heldHere;
            return WaitResult::Acquired;
        }
    }
    pthread_mutex_t* m = &e.shared->mutex;
    int rc;
    if (timeoutMs == 0) {
        rc = pthread_mutex_trylock(m);
    } else if (timeoutMs == kInfinite) {
        rc = pthread_mutex_lock(m);
    } else {
        // The wait stands for another process's progress, so it runs on
        // real time whatever clock the process uses; a monotonic deadline
        // is immune to changes of the wall clock.
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
        deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_nsec -= 1000000000L;
            ++deadline.tv_sec;
        }
        if (kThreadSanitizer)
            rc = PollUntil(m, deadline);
        else
            do {
                rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &deadline);
            } while (rc == EINTR);
    }
    WaitResult result;
    if (rc == 0) {
        result = WaitResult::Acquired;
    } else if (rc == EOWNERDEAD) {
        // Must happen at once: unlocking an inconsistent robust mutex makes
        // it unusable for good.
        if (pthread_mutex_consistent(m) != 0) {
            pthread_mutex_unlock(m);
            return WaitResult::Failed;
        }
        result = WaitResult::Abandoned;
    } else if (rc == EBUSY || rc == ETIMEDOUT) {
        return WaitResult::Timeout;
    } else {
        return WaitResult::Failed;
    }
    std::lock_guard<std::mutex> lock(table.mutex);
    e.owner = token;
    e.count = 1;
    ++m_impl->heldHere;
    return result;
}

bool NamedMutex::Release() {
    Table& table = GetTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    Entry& e = *m_impl->entry;
    if (e.owner != ThreadToken() || e.count == 0)
        return false;
    if (m_impl->heldHere > 0)
        --m_impl->heldHere;
    if (--e.count == 0) {
        e.owner = 0;
        pthread_mutex_unlock(&e.shared->mutex);
    }
    return true;
}

const std::string& NamedMutex::Name() const {
    return m_impl->name;
}

bool NamedMutex::Remove(const std::string& name) {
    return shm_unlink(ShmName(name).c_str()) == 0;
}

} // namespace platform
