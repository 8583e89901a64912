// Code that may hang or crash, run in a child process of its own: the
// parent waits a bounded time and kills what is left, so that a hang fails
// the test instead of stopping it. Results come back in memory shared with
// the child.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <new>
#include <ostream>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace tovel::test {

struct ChildEnd {
    bool hung = false;   // still running when the wait ran out (then killed)
    bool exited = false;
    int code = -1;       // exit status, when exited
    int signal = 0;      // the signal that ended it, when not
};

inline std::ostream& operator<<(std::ostream& os, const ChildEnd& end)
{
    if (end.hung)
        return os << "hung";
    if (end.exited)
        return os << "exit " << end.code;
    return os << "killed by signal " << end.signal;
}

inline bool exited_with(const ChildEnd& end, int code)
{
    return !end.hung && end.exited && end.code == code;
}

class Child {
public:
    // Runs `body` (returning the exit status) in a new process.
    template <class Body>
    explicit Child(Body&& body) : pid_(fork())
    {
        if (pid_ == 0)
            _exit(std::forward<Body>(body)());
    }
    ~Child()
    {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // Waits until the child ends, or `limit` has passed: then kills it.
    ChildEnd wait_for(std::chrono::milliseconds limit)
    {
        ChildEnd end;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                end.hung = true;
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                reaped_ = true;
                return end;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        reaped_ = true;
        end.exited = WIFEXITED(status);
        end.code = end.exited ? WEXITSTATUS(status) : -1;
        end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        return end;
    }

private:
    pid_t pid_;
    bool reaped_ = false;
};

// A T in memory that the processes forked after it share.
template <class T>
class Shared {
public:
    Shared()
    {
        void* p = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            std::abort();
        value_ = new (p) T{};
    }
    ~Shared()
    {
        value_->~T();
        munmap(value_, sizeof(T));
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

private:
    T* value_;
};

}  // namespace tovel::test
