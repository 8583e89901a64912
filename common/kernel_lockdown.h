/* Whether the kernel is locked down (Secure Boot's lockdown, which refuses
 * ioperm, iopl, /dev/mem and /dev/port even to root), as its security file
 * system says: the selected mode is the bracketed word of
 * /sys/kernel/security/lockdown, "none [integrity] confidentiality".
 * In C, for tovel-run too. */
#ifndef TOVEL_COMMON_KERNEL_LOCKDOWN_H
#define TOVEL_COMMON_KERNEL_LOCKDOWN_H

#include <fcntl.h>
#include <stddef.h>
#include <string.h>
#include <unistd.h>

#define TOVEL_LOCKDOWN_FILE "/sys/kernel/security/lockdown"

/* The mode ("integrity", "confidentiality") into `mode`, a buffer of `size`
 * bytes, when the kernel is locked down; else, and when `file` (normally
 * TOVEL_LOCKDOWN_FILE) cannot be read, "". Returns `mode`. */
static inline const char* tovel_lockdown_mode(const char* file, char* mode, size_t size)
{
    char text[128];
    ssize_t length = -1;
    const int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        length = read(fd, text, sizeof text - 1);
        close(fd);
    }
    if (size > 0)
        mode[0] = '\0';
    if (length <= 0)
        return mode;
    text[length] = '\0';
    const char* open_bracket = strchr(text, '[');
    const char* close_bracket = open_bracket ? strchr(open_bracket, ']') : NULL;
    if (!close_bracket)
        return mode;
    const size_t n = (size_t)(close_bracket - open_bracket - 1);
    if (n < size && !(n == 4 && strncmp(open_bracket + 1, "none", 4) == 0)) {
        memcpy(mode, open_bracket + 1, n);
        mode[n] = '\0';
    }
    return mode;
}

#endif
