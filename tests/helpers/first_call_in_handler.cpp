// A program whose very first port cycle may be interrupted by a signal
// handler that makes a port cycle of its own: it loads the library, arms a
// one-shot timer of DELAY_US microseconds, calls Inp(0x42) and waits for
// the handler, which calls Out(0x378, 0x21). Prints "inside" when the
// handler came while the first call was running, else "outside".
//   first_call_in_handler LIBRARY DELAY_US
#include <dlfcn.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/time.h>
#include <unistd.h>

#include "tovel.h"

namespace {

decltype(&::Out) out_export;
volatile sig_atomic_t in_call = 0;
volatile sig_atomic_t landed_inside = 0;
volatile sig_atomic_t handled = 0;

void on_alarm(int)
{
    landed_inside = in_call;
    out_export(0x378, 0x21);
    handled = 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return 3;
    const auto inp = reinterpret_cast<decltype(&::Inp)>(dlsym(lib, "Inp"));
    out_export = reinterpret_cast<decltype(&::Out)>(dlsym(lib, "Out"));
    if (!inp || !out_export)
        return 3;

    struct sigaction action {};
    action.sa_handler = on_alarm;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    itimerval once{};
    once.it_value.tv_usec = std::atol(argv[2]);
    if (once.it_value.tv_usec == 0)
        once.it_value.tv_usec = 1;
    setitimer(ITIMER_REAL, &once, nullptr);

    in_call = 1;
    inp(0x42);
    in_call = 0;
    sigset_t alarm, before;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigprocmask(SIG_BLOCK, &alarm, &before);
    while (!handled)
        sigsuspend(&before);
    std::puts(landed_inside ? "inside" : "outside");
    return 0;
}
