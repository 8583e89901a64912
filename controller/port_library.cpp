/*
 * Binds the port library at run time and passes port calls on to it. Each call goes through
 * resolved(), which asks symbol() for the address on first use and keeps it; symbol() loads the
 * library if no earlier call has. A failed look-up throws and stores nothing, so the next call
 * tries again.
 */
#include "port_library.h"

#include <cerrno>
#include <cstdio>
#include <thread>
#include <dlfcn.h>

#include "printable.h"

namespace morvane {

std::string base_readout(std::uint16_t base)
{
    // Four hexadecimal digits at most, the "H" and the closing null take six of the eight bytes.
    char text[8];
    std::snprintf(text, sizeof text, "%XH", static_cast<unsigned>(base));
    return text;
}

std::string PortLibraryMissing::one_line() const
{
    std::string text = what();
    for (char& c : text)
        if (c == '\n')
            c = ' ';
    return text;
}

PortLibrary::~PortLibrary()
{
    // The handle is null if nothing was ever loaded. The kept function addresses end with it.
    if (handle_)
        dlclose(handle_);
}

void* PortLibrary::symbol(const char* name)
{
    if (!handle_) {
        handle_ = dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
        if (!handle_)
            // The loader's reason names the file it found, from LD_LIBRARY_PATH.
            throw PortLibraryMissing(std::string("The port library ") + file_name +
                                     " could not be loaded:\n" + tovel::printable(dlerror()));
    }
    dlerror();
    void* address = dlsym(handle_, name);
    // A null address must not be stored, since resolved() reads null as not yet looked up.
    if (!address)
        throw PortLibraryMissing(std::string("The port library ") + file_name + " has no function " + name +
                                 ".");
    return address;
}

std::string PortLibrary::file_path() const
{
    Dl_info info{};
    // Finds the file from the address of a function inside it.
    if (!get_lpt_base_addr_ || !dladdr(reinterpret_cast<void*>(get_lpt_base_addr_), &info) || !info.dli_fname)
        return {};
    return info.dli_fname;
}

std::uint16_t PortLibrary::GetLptBaseAddr(std::int32_t n)
{
    return static_cast<std::uint16_t>(resolved(get_lpt_base_addr_, "GetLptBaseAddr")(n));
}

// errno is cleared after the look-up, which may set it, so that what the
// caller finds there is the port cycle's alone.
std::int16_t PortLibrary::Inp(std::int32_t port)
{
    const auto inp = resolved(inp_, "Inp");
    errno = 0;
    return static_cast<std::int16_t>(inp(port));
}

void PortLibrary::Out(std::int32_t port, std::int32_t value)
{
    const auto out = resolved(out_, "Out");
    errno = 0;
    out(port, value);
}

bool PortLibrary::out_when_free(std::int32_t port, std::int32_t value, std::chrono::milliseconds bound)
{
    // The bound is tested only after a write, so even a bound of zero gives one attempt.
    const auto give_up = std::chrono::steady_clock::now() + bound;
    for (;;) {
        Out(port, value);
        if (errno != EBUSY)
            return true;
        if (std::chrono::steady_clock::now() >= give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace morvane
