// Prints Morvane's table of numbered options, one a line: "NAME LOWEST
// HIGHEST DEFAULT", DEFAULT "-" for none.
#include <cstdio>

#include "options.h"

int main()
{
    for (const morvane::NumberedOption& option : morvane::numbered_options) {
        std::printf("%s %d %d ", option.name, option.lowest, option.highest);
        if (option.default_value)
            std::printf("%d\n", *option.default_value);
        else
            std::printf("-\n");
    }
    return 0;
}
