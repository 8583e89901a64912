/*
 * Lays out three adjacent anonymous pages with differing protections, plus a shared page mapped
 * from an empty file.
 */
#include "test_pages.h"

#include <cstring>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

namespace tovel::test {
namespace {

unsigned char* map(std::size_t size, int protection, int flags, int fd)
{
    void* p = mmap(nullptr, size, protection, flags, fd, 0);
    if (p == MAP_FAILED)
        throw std::runtime_error("mmap failed");
    return static_cast<unsigned char*>(p);
}

}  // namespace

TestPages::TestPages() : size_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)))
{
    base_ = map(3 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1);
    // Filled while the page is still writable; after the mprotect below, this memset would fault.
    std::memset(read_only(), read_only_fill, size_);
    mprotect(no_access(), size_, PROT_NONE);
    mprotect(read_only(), size_, PROT_READ);

    const int fd = memfd_create("tovel-test-empty", MFD_CLOEXEC);  // an empty file
    if (fd < 0)
        throw std::runtime_error("memfd_create failed");
    // Mapping past the file's end succeeds; touching the page is what raises SIGBUS.
    file_page_ = map(size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd);
    // The mapping keeps the file alive without its descriptor.
    close(fd);
}

TestPages::~TestPages()
{
    munmap(base_, 3 * size_);
    munmap(file_page_, size_);
}

}  // namespace tovel::test
