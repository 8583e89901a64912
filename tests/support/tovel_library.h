// The port library as callers see it: loaded by file name with dlopen, each
// function resolved by its exported name.
#pragma once

#include <dlfcn.h>
#include <stdexcept>
#include <string>

#include "tovel.h"

namespace tovel::test {

class TovelLibrary {
public:
    explicit TovelLibrary(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (!handle_)
            throw std::runtime_error(dlerror());
    }
    ~TovelLibrary() { dlclose(handle_); }
    TovelLibrary(const TovelLibrary&) = delete;
    TovelLibrary& operator=(const TovelLibrary&) = delete;

    // The export `name`, typed as the header declares it.
    template <class Function>
    Function get(const char* name) const
    {
        void* address = dlsym(handle_, name);
        if (!address)
            throw std::runtime_error(std::string("missing export ") + name);
        return reinterpret_cast<Function>(address);
    }

private:
    void* handle_;
};

// TOVEL_EXPORT(lib, Inp) is lib's Inp, with the header's type.
#define TOVEL_EXPORT(lib, name) (lib).get<decltype(&::name)>(#name)

}  // namespace tovel::test
