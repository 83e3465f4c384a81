// A forked child process running a function, with a byte pipe each way so
// parent and child can step each other through a scenario. Every wait is
// bounded, so a fault fails the test instead of hanging it.
#pragma once

#include <csignal>
#include <functional>
#include <poll.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace platformtest {

class ChildProcess {
public:
    // Channel of the child's side.
    class Channel {
    public:
        // Tells the parent something happened.
        void Signal() {
            const char c = 1;
            (void)!write(m_out, &c, 1);
        }
        // Waits up to `ms` for the parent's go; false on time-out.
        bool WaitForParent(int ms = 10000) { return ReadByte(m_in, ms); }

    private:
        friend class ChildProcess;
        int m_in = -1;
        int m_out = -1;
    };

    // Runs `body` in a child; its return value is the child's exit code.
    explicit ChildProcess(const std::function<int(Channel&)>& body) {
        int down[2];
        int up[2];
        if (pipe(down) != 0 || pipe(up) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(down[1]);
            close(up[0]);
            Channel channel;
            channel.m_in = down[0];
            channel.m_out = up[1];
            _exit(body(channel));
        }
        close(down[0]);
        close(up[1]);
        m_toChild = down[1];
        m_fromChild = up[0];
    }
    ~ChildProcess() {
        if (m_pid > 0 && !m_joined) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_toChild >= 0)
            close(m_toChild);
        if (m_fromChild >= 0)
            close(m_fromChild);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    void Go() {
        const char c = 1;
        (void)!write(m_toChild, &c, 1);
    }
    // Waits up to `ms` for the child's signal; false on time-out or exit.
    bool WaitForChild(int ms = 10000) { return ReadByte(m_fromChild, ms); }
    void Kill() { kill(m_pid, SIGKILL); }
    // The child's exit code, or -1 when it was killed or did not end within
    // `ms`.
    int Join(int ms = 20000) {
        int status = 0;
        for (int waited = 0; waited <= ms; waited += 5) {
            const pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_joined = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(5000);
        }
        return -1;
    }

private:
    static bool ReadByte(int fd, int ms) {
        pollfd p{fd, POLLIN, 0};
        char c;
        return poll(&p, 1, ms) == 1 && (p.revents & POLLIN) && read(fd, &c, 1) == 1;
    }

    pid_t m_pid = -1;
    bool m_joined = false;
    int m_toChild = -1;
    int m_fromChild = -1;
};

// Kills a writer at random points, `kills` times: each round forks a child
// that calls `write(generation)` for generation = round * 1000000, +1, +2,
// ... until it is killed with SIGKILL after a random delay of up to
// `maxDelayUs` past its first complete write; then `check(round)` looks at
// what the dead writer left. False when a child could not be started or
// never completed a first write (the check would then test nothing).
inline bool KillWriterRepeatedly(int kills, unsigned seed, int maxDelayUs,
                                 const std::function<bool(long generation)>& write,
                                 const std::function<void(int round)>& check) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay(0, maxDelayUs);
    for (int round = 0; round < kills; ++round) {
        ChildProcess child([&](ChildProcess::Channel& channel) {
            for (long g = round * 1000000L;; ++g) {
                if (!write(g))
                    return 1;
                if (g == round * 1000000L)
                    channel.Signal();
            }
        });
        if (!child.Started() || !child.WaitForChild())
            return false;
        usleep(static_cast<useconds_t>(delay(random)));
        child.Kill();
        if (child.Join() != -1)
            return false; // it stopped on a failed write instead
        check(round);
    }
    return true;
}

} // namespace platformtest
