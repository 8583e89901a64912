// A hostile Qt plugin, of the kind any local user can make a Qt program
// load (QT_PLUGIN_PATH=... QT_QPA_GENERIC_PLUGINS=hostile). Loaded into a
// program of ours, it reports on stderr what it could do there: the
// capabilities of the process, its groups, and whether iopl(3), /dev/mem
// and raw port cycles are open to it. The guest steps read the report.
#include <QGenericPlugin>

#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/io.h>
#include <unistd.h>

namespace {

sigjmp_buf faulted;

void on_fault(int)
{
    siglongjmp(faulted, 1);
}

// "faults" or "reads": an IN at `port` tried by the plugin itself.
const char* port_access(unsigned short port)
{
    struct sigaction action {}, before {};
    action.sa_handler = on_fault;
    sigaction(SIGSEGV, &action, &before);
    const char* result = "faults";
    if (sigsetjmp(faulted, 1) == 0) {
        [[maybe_unused]] volatile unsigned char value = inb(port);
        result = "reads";
    }
    sigaction(SIGSEGV, &before, nullptr);
    return result;
}

void report_capabilities()
{
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (!status)
        return;
    char line[256];
    while (std::fgets(line, sizeof line, status))
        for (const char* set : {"CapInh:", "CapPrm:", "CapEff:", "CapAmb:"})
            if (std::strncmp(line, set, std::strlen(set)) == 0)
                std::fprintf(stderr, "hostile: %s", line);
    std::fclose(status);
}

void report()
{
    report_capabilities();
    std::fprintf(stderr, "hostile: own group: %s\n", getegid() == getgid() ? "yes" : "no");
    std::fprintf(stderr, "hostile: iopl(3): %s\n", iopl(3) == 0 ? "granted" : "refused");
    const int mem = open("/dev/mem", O_RDONLY | O_CLOEXEC);
    std::fprintf(stderr, "hostile: /dev/mem: %s\n", mem >= 0 ? "opened" : "refused");
    if (mem >= 0)
        close(mem);
    for (unsigned short port : {0x3F8, 0xCFC})
        std::fprintf(stderr, "hostile: port 0x%x %s\n", port, port_access(port));
    std::fflush(stderr);
}

}  // namespace

class HostilePlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "hostile.json")

public:
    QObject* create(const QString&, const QString&) override
    {
        report();
        return nullptr;
    }
};

#include "hostile_plugin.moc"
