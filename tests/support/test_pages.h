// Memory laid out for guarded-access tests: pages the process may read and
// write, and pages where an access faults in each of the ways it can.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tovel::test {

class TestPages {
public:
    TestPages();
    ~TestPages();
    TestPages(const TestPages&) = delete;
    TestPages& operator=(const TestPages&) = delete;

    static constexpr std::uint8_t read_only_fill = 0xA5;

    unsigned char* writable() const { return base_; }                // one page, read and write
    unsigned char* no_access() const { return base_ + size_; }       // PROT_NONE, right after writable()
    unsigned char* read_only() const { return base_ + 2 * size_; }   // filled with read_only_fill
    // Inside page 0, where the kernel never lets anything be mapped
    // (vm.mmap_min_addr), so no other mapping can come to lie there meanwhile.
    unsigned char* unmapped() const { return reinterpret_cast<unsigned char*>(std::uintptr_t{0x801}); }
    unsigned char* past_file_end() const { return file_page_; }      // a file mapping beyond its end: SIGBUS
    std::size_t page_size() const { return size_; }

private:
    std::size_t size_;
    unsigned char* base_;
    unsigned char* file_page_;
};

// The address argument of the guarded functions for `p`.
inline std::intptr_t address_of(const void* p)
{
    return reinterpret_cast<std::intptr_t>(p);
}

}  // namespace tovel::test
