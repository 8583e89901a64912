#include "bios_data.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bios_handover.h"
#include "pc_layout.h"

namespace tovel::hw::bios {
namespace {

constexpr std::size_t page_size = 4096;

// Page 0 of physical memory, mapped at the first successful look-up and kept
// for the life of the process; nullptr while the right is missing. mmap,
// not read(): with STRICT_DEVMEM a read() of the low megabyte gives zeros.
const volatile std::uint8_t* physical_page_0() noexcept
{
    static std::atomic<const volatile std::uint8_t*> mapped{nullptr};
    if (auto* page = mapped.load(std::memory_order_acquire))
        return page;
    const int fd = open("/dev/mem", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    void* p = mmap(nullptr, page_size, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED)
        return nullptr;
    const volatile std::uint8_t* expected = nullptr;
    auto* page = static_cast<const volatile std::uint8_t*>(p);
    if (!mapped.compare_exchange_strong(expected, page, std::memory_order_acq_rel)) {
        munmap(p, page_size);  // another thread mapped it first
        return expected;
    }
    return page;
}

// The descriptor that the variable names if it holds such a copy, sealed;
// else -1.
int sealed_copy_named_by_variable() noexcept
{
    const char* text = secure_getenv(TOVEL_BIOS_DATA_FD_VARIABLE);
    if (!text || !*text)
        return -1;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    if (*end || errno || n < 0 || n > 1 << 20)
        return -1;
    const int candidate = static_cast<int>(n);
    constexpr int sealed = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW;
    const int seals = fcntl(candidate, F_GET_SEALS);
    struct stat st {};
    if (seals < 0 || (seals & sealed) != sealed || fstat(candidate, &st) != 0 || st.st_size != TOVEL_BIOS_DATA_SIZE)
        return -1;
    return candidate;
}

// The handed-over copy's descriptor, or -1. Looked up once: the descriptor
// is the process's for good, as a mapping would be. The atomic is constant-
// initialized, so there is no initialization guard that a signal handler
// calling in during the first call would deadlock on; two threads looking
// at once find the same.
int handed_over_fd() noexcept
{
    constexpr int unknown = -2;
    static std::atomic<int> fd{unknown};
    int found = fd.load(std::memory_order_acquire);
    if (found == unknown) {
        found = sealed_copy_named_by_variable();
        fd.store(found, std::memory_order_release);
    }
    return found;
}

}  // namespace

std::optional<std::uint16_t> word(std::uint16_t offset) noexcept
{
    if (const volatile std::uint8_t* page = physical_page_0()) {
        const std::size_t at = TOVEL_BIOS_DATA_AREA + offset;
        if (at + 1 >= page_size)
            return std::nullopt;
        return static_cast<std::uint16_t>(page[at] | page[at + 1] << 8);
    }
    if (const int fd = handed_over_fd(); fd >= 0) {
        if (offset + 2u > TOVEL_BIOS_DATA_SIZE)
            return std::nullopt;
        unsigned char bytes[2];
        if (pread(fd, bytes, sizeof bytes, offset) != static_cast<ssize_t>(sizeof bytes))
            return std::nullopt;
        return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
    }
    return std::nullopt;
}

}  // namespace tovel::hw::bios
