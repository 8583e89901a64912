// Marks the functions that make up the library's export table; everything
// else is compiled with hidden visibility and kept local by tovel.map.
#pragma once

#define TOVEL_API __attribute__((visibility("default")))
