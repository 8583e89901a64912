/*
 * tovel-run: starts a program with the right to the I/O ports of the
 * parallel and serial adapters named, and no other right.
 *
 *   tovel-run [--lpt N]... [--com N]... [--] PROGRAM [ARG...]
 *
 * The only file of the project that carries rights: set-group-ID kmem (read
 * access to /dev/mem) and the file capability cap_sys_rawio (ioperm and
 * opening /dev/mem), permitted but not effective (cap_sys_rawio+p): it is
 * made effective only around those two calls. It reads the adapters' bases
 * from the BIOS data area, grants the port range of each adapter named with
 * ioperm, hands the BIOS data words to the program in a sealed memory file,
 * gives up its group and every capability, checks that none is left, and
 * executes PROGRAM, which inherits the I/O permission bitmap and nothing
 * else.
 *
 * Written to be read as a privileged program: no toolkit, nothing read from
 * the environment for its own decisions (the environment is passed on to
 * PROGRAM as it came, but for the handed-over file's variable), no PATH
 * look-up but PROGRAM's own, no file opened on the user's behalf. Who may
 * is decided by the caller's real and supplementary groups: root, group lp
 * for parallel adapters, group dialout for serial ones, the groups Debian
 * gives /dev/parport* and /dev/ttyS*. What it echoes of its arguments is
 * escaped, so that every message is one line.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/io.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "bios_handover.h"
#include "kernel_lockdown.h"
#include "pc_layout.h"
#include "printable.h"
#include "version.h"

/* Exit statuses, as env(1) has them. */
enum { failed = 125, cannot_execute = 126, not_found = 127 };

enum { max_adapters = TOVEL_COM_ADAPTERS + TOVEL_LPT_ADAPTERS };

struct adapter {
    int serial; /* else parallel */
    int number;
};

struct request {
    struct adapter adapters[max_adapters];
    int count;
    char** program; /* PROGRAM and its arguments, NULL-terminated */
};

static const char usage[] =
    "Usage: tovel-run [--lpt N]... [--com N]... [--] PROGRAM [ARG...]\n"
    "Runs PROGRAM with the right to the I/O ports of the adapters named, and no other right.\n"
    "\n"
    "  --lpt N     parallel adapter N (1 to 3): its 3 registers, base to base+2; needs group lp\n"
    "  --com N     serial adapter N (1 to 4): its 8 registers, base to base+7; needs group dialout\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "The bases are those the BIOS recorded; PROGRAM's GetLptBaseAddr and GetComBaseAddr\n"
    "give them too. A parallel port that the kernel drives (/dev/parportN) needs no\n"
    "tovel-run: group lp is enough.\n"
    "\n"
    "Exit status: PROGRAM's own; 125 if tovel-run itself failed (bad usage, a missing\n"
    "group, an adapter the BIOS did not record, the kernel refusing the ports, a right\n"
    "still held after giving them up); 126 if PROGRAM could not be executed; 127 if\n"
    "it was not found.\n";

/* Who runs tovel-run, as the system knows it. In a user namespace other
 * than the first, uid 0 is only that namespace's root: the kernel honours
 * no capability there for ports or /dev/mem, and the user is the one that
 * the real uid stands for outside. */
struct caller {
    uid_t uid;        /* the real uid; in a user namespace, the id it maps to outside */
    int root;         /* root of the system, who has every right already */
    int in_namespace; /* in a user namespace other than the first */
};

static struct caller caller;

/* One line on stderr, escaped as a whole: it may quote the arguments, and
 * tovel-run's own words need no escaping. A longer line is cut off. */
static void say(const char* format, ...)
{
    char line[4096];
    char shown[TOVEL_PRINTABLE_WIDTH * sizeof line];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    tovel_printable_append(shown, sizeof shown, 0, line, strlen(line));
    fprintf(stderr, "tovel-run: %s\n", shown);
}

/* The initial user namespace maps every id to itself ("0 0 4294967295" in
 * /proc/self/uid_map); in any other, the line that holds the real uid gives
 * the id outside. Without /proc, the initial namespace: taken wrongly for
 * root there, uid 0 of another still gets no right from the kernel. */
static struct caller find_caller(void)
{
    struct caller c = {getuid(), 0, 0};
    FILE* map = fopen("/proc/self/uid_map", "re");
    if (map) {
        unsigned long inside, outside, count;
        int lines = 0, identity = 0;
        uid_t outer = (uid_t)-1;
        while (fscanf(map, "%lu %lu %lu", &inside, &outside, &count) == 3) {
            ++lines;
            identity = inside == 0 && outside == 0 && count == 4294967295UL;
            if (c.uid >= inside && c.uid - inside < count)
                outer = (uid_t)(outside + (c.uid - inside));
        }
        fclose(map);
        if (lines != 1 || !identity) {
            c.in_namespace = 1;
            c.uid = outer;
        }
    }
    c.root = c.uid == 0 && !c.in_namespace;
    return c;
}

/* A process started with a standard descriptor closed would otherwise have
 * its first file opened there, and its messages written into it. */
static int standard_descriptors_open(void)
{
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd)
            return 0;
    return 1;
}

static int adapter_number(const char* text, int last, int* number)
{
    if (strlen(text) != 1 || text[0] < '1' || text[0] > '0' + last)
        return 0;
    *number = text[0] - '0';
    return 1;
}

/* 0 and the request filled in, or the exit status to end with. */
static int parse(int argc, char** argv, struct request* r)
{
    int i = 1;
    for (; i < argc; ++i) {
        const char* arg = argv[i];
        if (strcmp(arg, "--") == 0) {
            ++i;
            break;
        }
        if (strcmp(arg, "--help") == 0) {
            fputs(usage, stdout);
            return fflush(stdout) == 0 ? EXIT_SUCCESS : failed;
        }
        if (strcmp(arg, "--version") == 0) {
            puts("tovel-run " TOVEL_VERSION);
            return fflush(stdout) == 0 ? EXIT_SUCCESS : failed;
        }
        int serial;
        if (strncmp(arg, "--lpt", 5) == 0 && (arg[5] == '\0' || arg[5] == '='))
            serial = 0;
        else if (strncmp(arg, "--com", 5) == 0 && (arg[5] == '\0' || arg[5] == '='))
            serial = 1;
        else if (arg[0] == '-') {
            say("unknown option '%s' (see tovel-run --help)", arg);
            return failed;
        } else
            break;
        const char* value = arg[5] == '=' ? arg + 6 : (i + 1 < argc ? argv[++i] : NULL);
        const char* option = serial ? "--com" : "--lpt";
        struct adapter a = {serial, 0};
        if (!value) {
            say("%s needs an adapter number", option);
            return failed;
        }
        const int last = serial ? TOVEL_COM_ADAPTERS : TOVEL_LPT_ADAPTERS;
        if (!adapter_number(value, last, &a.number)) {
            say("%s takes 1 to %d, not '%s'", option, last, value);
            return failed;
        }
        if (r->count == max_adapters) {
            say("too many adapters");
            return failed;
        }
        r->adapters[r->count++] = a;
    }
    if (i >= argc) {
        say("no program to run (see tovel-run --help)");
        return failed;
    }
    if (r->count == 0) {
        say("no adapter named: give --lpt N or --com N");
        return failed;
    }
    r->program = argv + i;
    return 0;
}

/* In a user namespace the process's groups read as the namespace maps them
 * (one it does not map reads as the overflow group), so there the groups
 * are the user's as the system's group database lists them. */
static int listed_in(gid_t gid)
{
    const struct passwd* pw = getpwuid(caller.uid);
    if (!pw)
        return 0;
    int n = 0;
    getgrouplist(pw->pw_name, pw->pw_gid, NULL, &n);
    gid_t* groups = n > 0 ? calloc((size_t)n, sizeof *groups) : NULL;
    int member = 0;
    if (groups && getgrouplist(pw->pw_name, pw->pw_gid, groups, &n) >= 0)
        for (int i = 0; i < n && !member; ++i)
            member = groups[i] == gid;
    free(groups);
    return member;
}

static int in_group(const char* name)
{
    const struct group* g = getgrnam(name);
    if (!g)
        return 0;
    if (caller.in_namespace)
        return listed_in(g->gr_gid);
    if (getgid() == g->gr_gid)
        return 1;
    const int n = getgroups(0, NULL);
    gid_t* groups = n > 0 ? calloc((size_t)n, sizeof *groups) : NULL;
    int member = 0;
    if (groups && getgroups(n, groups) == n)
        for (int i = 0; i < n && !member; ++i)
            member = groups[i] == g->gr_gid;
    free(groups);
    return member;
}

static int may_use(const struct request* r)
{
    if (caller.root)
        return 1;
    for (int i = 0; i < r->count; ++i) {
        const char* group = r->adapters[i].serial ? "dialout" : "lp";
        if (!in_group(group)) {
            const struct passwd* pw = getpwuid(caller.uid);
            say("%s%d needs group %s, which you are not in: sudo adduser %s %s, then log in again",
                    r->adapters[i].serial ? "COM" : "LPT", r->adapters[i].number, group,
                    pw ? pw->pw_name : "USER", group);
            return 0;
        }
    }
    return 1;
}

/* CAP_SYS_RAWIO into or out of the effective set. Held permitted only, it
 * is made effective just for the calls that need it, so that nothing else
 * tovel-run does runs with it. Installed without it, raising fails and the
 * call is refused as it would be anyway; a capability that failed to go is
 * found by the check before PROGRAM runs. */
static void raw_io_effective(int effective)
{
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3];
    if (syscall(SYS_capget, &header, sets) != 0)
        return;
    if (effective)
        sets[CAP_TO_INDEX(CAP_SYS_RAWIO)].effective |= CAP_TO_MASK(CAP_SYS_RAWIO);
    else
        sets[CAP_TO_INDEX(CAP_SYS_RAWIO)].effective &= ~CAP_TO_MASK(CAP_SYS_RAWIO);
    syscall(SYS_capset, &header, sets);
}

static int open_memory(void)
{
    raw_io_effective(1);
    const int fd = open("/dev/mem", O_RDONLY | O_CLOEXEC);
    const int error = errno;
    raw_io_effective(0);
    errno = error;
    return fd;
}

/* ioperm for `count` ports from `base`: 0, or -1 and errno. */
static int permit_ports(unsigned base, unsigned count)
{
    raw_io_effective(1);
    const int result = ioperm(base, count, 1);
    const int error = errno;
    raw_io_effective(0);
    errno = error;
    return result;
}

/* Why the kernel refused what needs CAP_SYS_RAWIO (`error`, its errno), for
 * the end of a message: a user namespace, where the kernel honours no
 * capability for it; lockdown, which refuses it even to root; else
 * `install`, about tovel-run's own rights. */
static const char* refused_because(int error, const char* install)
{
    static char why[256];
    char mode[32];
    if (caller.in_namespace)
        return "; tovel-run runs in a user namespace, where the kernel grants neither ports nor /dev/mem";
    if (error == EPERM && *tovel_lockdown_mode(TOVEL_LOCKDOWN_FILE, mode, sizeof mode)) {
        snprintf(why, sizeof why,
                "; the kernel is locked down (%s), which refuses raw ports and /dev/mem even to root"
                " (a parallel port that the kernel drives, /dev/parportN, needs no tovel-run)",
                mode);
        return why;
    }
    return install;
}

/* The BIOS data area's first bytes, read once. */
static int read_bios_data(unsigned char bytes[TOVEL_BIOS_DATA_SIZE])
{
    const int fd = open_memory();
    if (fd < 0) {
        const int error = errno;
        say("cannot read the BIOS data area (/dev/mem: %s)%s", strerror(error),
                refused_because(error, "; is tovel-run installed with its rights?"));
        return 0;
    }
    void* page = mmap(NULL, 4096, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (page == MAP_FAILED) {
        say("cannot read the BIOS data area (/dev/mem: %s)", strerror(errno));
        return 0;
    }
    memcpy(bytes, (const unsigned char*)page + TOVEL_BIOS_DATA_AREA, TOVEL_BIOS_DATA_SIZE);
    munmap(page, 4096);
    return 1;
}

static int grant(const struct request* r, const unsigned char bios[TOVEL_BIOS_DATA_SIZE])
{
    for (int i = 0; i < r->count; ++i) {
        const struct adapter* a = &r->adapters[i];
        const unsigned n = (unsigned)a->number;
        const unsigned offset = a->serial ? tovel_bios_com_word(n) : tovel_bios_lpt_word(n);
        const unsigned base = bios[offset] | bios[offset + 1] << 8;
        char name[8];
        snprintf(name, sizeof name, "%s%d", a->serial ? "COM" : "LPT", a->number);
        if (base == 0) {
            say("%s is not recorded by the BIOS: there is no such adapter", name);
            return 0;
        }
        const unsigned count = a->serial ? TOVEL_COM_REGISTERS : TOVEL_LPT_REGISTERS;
        if (base + count > 0x10000) {
            say("%s's ports 0x%x-0x%x run past 0xFFFF, the last I/O port", name, base, base + count - 1);
            return 0;
        }
        if (permit_ports(base, count) != 0) {
            say("the kernel refuses %s's ports 0x%x-0x%x: %s%s", name, base,
                    base + count - 1, strerror(errno),
                    errno == EPERM ? refused_because(errno, " (no CAP_SYS_RAWIO: is tovel-run installed with its rights?)") : "");
            return 0;
        }
    }
    return 1;
}

/* A sealed memory file with the BIOS data bytes, inherited across execve;
 * its descriptor, or -1. */
static int hand_over(const unsigned char bios[TOVEL_BIOS_DATA_SIZE])
{
    const int fd = memfd_create("tovel-bios-data", MFD_ALLOW_SEALING);
    if (fd < 0)
        return -1;
    if (write(fd, bios, TOVEL_BIOS_DATA_SIZE) != TOVEL_BIOS_DATA_SIZE ||
        fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* PROGRAM's environment: the caller's, with the variable naming `fd`. */
static char** environment_with(int fd)
{
    extern char** environ;
    static const char variable[] = TOVEL_BIOS_DATA_FD_VARIABLE "=";
    size_t n = 0;
    while (environ[n])
        ++n;
    char** env = calloc(n + 2, sizeof *env);
    static char entry[sizeof variable + 12];
    if (!env)
        return NULL;
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i)
        if (strncmp(environ[i], variable, sizeof variable - 1) != 0)
            env[kept++] = environ[i];
    snprintf(entry, sizeof entry, "%s%d", variable, fd);
    env[kept] = entry;
    return env;
}

/* The caller's own group back in every slot, and no capability in any set.
 * Root keeps what root has; everyone else ends with nothing. The bounding
 * set stays as it came (narrowing it takes CAP_SETPCAP): with
 * no-new-privileges no execve can gain from it. */
static int give_up_rights(void)
{
    const gid_t gid = getgid();
    if (setresgid(gid, gid, gid) != 0)
        return 0;
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        return 0;
    if (!caller.root) {
        struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
        struct __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3];
        memset(none, 0, sizeof none);
        if (syscall(SYS_capset, &header, none) != 0)
            return 0;
    }
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

/* What is left of a right after give_up_rights, in words, or NULL: read
 * back from the kernel rather than assumed, before PROGRAM inherits it. */
static const char* right_left(void)
{
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    if (getresuid(&ruid, &euid, &suid) != 0 || euid != ruid || suid != ruid)
        return "another user ID";
    if (getresgid(&rgid, &egid, &sgid) != 0 || egid != rgid || sgid != rgid)
        return "another group ID";
    if (!caller.root) {
        struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
        struct __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3];
        if (syscall(SYS_capget, &header, sets) != 0)
            return "capabilities it cannot read";
        for (int i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i)
            if (sets[i].effective || sets[i].permitted || sets[i].inheritable)
                return "a capability";
    }
    /* Each capability the kernel knows, until it answers EINVAL (past the
     * last one, or a kernel without ambient capabilities). */
    for (int cap = 0;; ++cap) {
        const int set = prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, cap, 0, 0);
        if (set == 1)
            return "an ambient capability";
        if (set < 0)
            break;
    }
    if (prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 1)
        return "the right to gain rights (no-new-privileges is not set)";
    return NULL;
}

int main(int argc, char** argv)
{
    if (!standard_descriptors_open())
        return failed;
    caller = find_caller();
    struct request r = {0};
    const int parsed = parse(argc, argv, &r);
    if (parsed != 0 || r.program == NULL)
        return parsed;
    if (!may_use(&r))
        return failed;

    unsigned char bios[TOVEL_BIOS_DATA_SIZE];
    if (!read_bios_data(bios) || !grant(&r, bios))
        return failed;
    const int fd = hand_over(bios);
    char** env = fd >= 0 ? environment_with(fd) : NULL;
    if (!env) {
        say("cannot hand the BIOS data over: %s", strerror(errno));
        return failed;
    }
    if (!give_up_rights()) {
        say("cannot give up its rights (%s): not running the program", strerror(errno));
        return failed;
    }
    const char* left = right_left();
    if (left) {
        say("still holds %s after giving up its rights: not running the program", left);
        return failed;
    }

    execvpe(r.program[0], r.program, env);
    const int error = errno;
    say("cannot run %s: %s", r.program[0], strerror(error));
    return error == ENOENT ? not_found : cannot_execute;
}
