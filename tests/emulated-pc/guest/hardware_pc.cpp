/*
 * Holds one path and one loaded library for the whole test process.
 */
#include "hardware_pc.h"

#include <utility>

namespace tovel::test {
namespace {

std::string& library_path()
{
    static std::string path;
    return path;
}

}  // namespace

void set_hardware_library_path(std::string path)
{
    library_path() = std::move(path);
}

TovelLibrary& hardware_library()
{
    // Reads the path once; setting it later changes nothing.
    static TovelLibrary lib(library_path());
    return lib;
}

}  // namespace tovel::test
