// The fix-up table: each guarded instruction is at local label 1 of its
// inline assembly; the table pairs its address with label 3, out-of-line
// code that sets the fault flag (operand `failed`, which starts at 0) and
// goes on at label 2, right after the instruction. The table holds offsets
// relative to itself, so it needs no relocation and stays read-only.
// recovery_point() (fault_recovery.h) searches it.
#pragma once

// Appended to the instruction at label 1.
#define TOVEL_GUARD_FIXUP                                       \
    "2:\n"                                                      \
    ".pushsection .text.tovel_recovery, \"ax\", @progbits\n"    \
    "3:\tmovl $1, %[failed]\n"                                  \
    "\tjmp 2b\n"                                                \
    ".popsection\n"                                             \
    ".pushsection tovel_fixups, \"a\", @progbits\n"             \
    ".balign 4\n"                                               \
    ".long 1b - .\n"                                            \
    ".long 3b - .\n"                                            \
    ".popsection\n"
