// AboutTOVEL: the library's only user-interface function. The port library
// links no toolkit; the box is shown by a companion module, loaded only into
// a process that already has Qt Widgets mapped, from its place relative to the
// directory this library was loaded from (TOVEL_ABOUT_MODULE, set by the
// build; never from a search path or the environment).
#include "tovel.h"

#include <dlfcn.h>
#include <limits.h>

#include <string>

#include "about_module.h"
#include "export.h"

namespace {

// The toolkit the module needs. RTLD_NOLOAD only looks: a process without it
// never gets it mapped by this library.
bool qt_widgets_in_process()
{
    void* widgets = dlopen("libQt6Widgets.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!widgets)
        return false;
    dlclose(widgets);
    return true;
}

// The absolute directory this library file was loaded from, as the dynamic
// loader recorded it at load time (so a later chdir changes nothing); empty
// if unknown. Uses this hidden function's address, which no other object
// can interpose.
std::string own_directory()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&own_directory), &info) || !info.dli_fname)
        return {};
    void* self = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (!self)
        return {};
    char origin[PATH_MAX + 1] = {};
    const bool known = dlinfo(self, RTLD_DI_ORIGIN, origin) == 0;
    dlclose(self);
    return known ? std::string(origin) : std::string();
}

int32_t show_about_box()
{
    if (!qt_widgets_in_process())
        return 0;
    const std::string directory = own_directory();
    if (directory.empty() || directory.front() != '/')
        return 0;
    // Kept mapped once loaded, as Qt keeps its plugins: the toolkit may hold
    // on to data of the module after the box is gone.
    void* module = dlopen((directory + "/" TOVEL_ABOUT_MODULE).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!module)
        return 0;
    const auto entry = reinterpret_cast<tovel::about::Entry>(dlsym(module, tovel::about::entry_name));
    const int32_t result = entry ? entry() : 0;
    dlclose(module);
    return result;
}

}  // namespace

extern "C" {

TOVEL_API int32_t TOVEL_CALL AboutTOVEL(void)
{
    try {
        return show_about_box();
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
