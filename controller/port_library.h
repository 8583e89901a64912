// The port library as the controller binds it: libtovel.so.1 is loaded by
// name from the usual library search path at the first call of any of its
// functions, and each function is resolved by its exported name at its own
// first call, then called directly. Only the three functions the controller
// uses are bound.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "tovel.h"

namespace morvane {

// The library, or one of its functions, could not be found; what() says
// which, in words for the user.
class PortLibraryMissing : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;

    // what(), whose lines are meant for a box, as one line of the log.
    std::string one_line() const;
};

// A port's base as the window shows it and the log tells it: upper-case
// hexadecimal without leading zeros, then "H" (0x378: 378H, 0xD010: D010H).
std::string base_readout(std::uint16_t base);

class PortLibrary {
public:
    static constexpr const char* file_name = "libtovel.so.1";

    PortLibrary() = default;
    ~PortLibrary();
    PortLibrary(const PortLibrary&) = delete;
    PortLibrary& operator=(const PortLibrary&) = delete;

    // Results are the low 16 bits of the library's 32-bit result: a base
    // unsigned, 0 to 0xFFFF (a PCIe card's port lies above 0x7FFF), the
    // byte of Inp as a signed 16-bit integer. Each call throws
    // PortLibraryMissing when the library or the function is not there. Inp and Out clear errno just
    // before the library's function runs: afterwards EBUSY says that the
    // port was held by another program beyond the library's bound (the read
    // gave all ones, the write went nowhere).
    std::uint16_t GetLptBaseAddr(std::int32_t n);
    std::int16_t Inp(std::int32_t port);
    void Out(std::int32_t port, std::int32_t value);
    // Out, tried again for up to `bound` while another program holds the
    // port (the library leaves errno EBUSY): the one write of a release
    // must not be lost to a neighbour's claim. False when it never got there.
    bool out_when_free(std::int32_t port, std::int32_t value, std::chrono::milliseconds bound);

    // The path of the library file as the loader found it; empty until
    // GetLptBaseAddr has been resolved.
    std::string file_path() const;

private:
    void* symbol(const char* name);

    template <class Function>
    Function resolved(Function& slot, const char* name)
    {
        if (!slot)
            slot = reinterpret_cast<Function>(symbol(name));
        return slot;
    }

    void* handle_ = nullptr;
    decltype(&::GetLptBaseAddr) get_lpt_base_addr_ = nullptr;
    decltype(&::Inp) inp_ = nullptr;
    decltype(&::Out) out_ = nullptr;
};

}  // namespace morvane
