// AboutTOVEL in a program without a GUI: it shows nothing, returns 0, and
// neither loading the library nor the call brings a toolkit into the
// process; both library builds.
#include <gtest/gtest.h>

#include <link.h>

#include <fstream>
#include <string>

#include "tovel_library.h"

namespace tovel::test {
namespace {

bool qt_mapped()
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("libQt6") != std::string::npos)
            return true;
    return false;
}

// How many objects the dynamic loader has ever loaded into this process,
// unloaded ones included: catches a toolkit mapped and unmapped again.
unsigned long long objects_ever_loaded()
{
    unsigned long long adds = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* count) {
            *static_cast<unsigned long long*>(count) = info->dlpi_adds;
            return 1;
        },
        &adds);
    return adds;
}

class AboutWithoutGui : public ::testing::TestWithParam<const char*> {};

TEST_P(AboutWithoutGui, ShowsNothingAndLoadsNoToolkit)
{
    ASSERT_FALSE(qt_mapped());
    TovelLibrary lib(GetParam());
    ASSERT_FALSE(qt_mapped()) << "the library itself maps a toolkit";
    const auto about = TOVEL_EXPORT(lib, AboutTOVEL);

    const unsigned long long loaded_before = objects_ever_loaded();
    EXPECT_EQ(about(), 0);
    EXPECT_EQ(objects_ever_loaded(), loaded_before) << "AboutTOVEL loaded an object";
    EXPECT_FALSE(qt_mapped());
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, AboutWithoutGui,
                         ::testing::Values(TOVEL_HARDWARE_LIBRARY, TOVEL_SIM_LIBRARY));

}  // namespace
}  // namespace tovel::test
