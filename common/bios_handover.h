/*
 * How a launcher that may read the BIOS data area (tovel-run) hands it to
 * the program it starts, which may not: a memory file, sealed against any
 * change, holding the BIOS data area's first bytes up to the end of the
 * serial and parallel adapters' bases (pc_layout.h), inherited across
 * execve; the variable names its file descriptor. A user who sets the
 * variable themselves can only mislead their own process. Shared by C and
 * C++.
 */
#ifndef TOVEL_BIOS_HANDOVER_H
#define TOVEL_BIOS_HANDOVER_H

#include "pc_layout.h"

#define TOVEL_BIOS_DATA_FD_VARIABLE "TOVEL_BIOS_DATA_FD"
#define TOVEL_BIOS_DATA_SIZE TOVEL_BIOS_ADAPTER_WORDS_END

#endif
