// A shared library loaded when the program first needs it instead of when it
// starts: every library the executable is linked with costs each run its
// loading and relocation, whether the run uses it or not. Header-only and
// below every library of ours, so that the stand-alone ones (devicecontrol,
// imagecontrol) can use it without knowing the program above them.
#pragma once

#include <dlfcn.h>

namespace ondemand {

class OnDemandLibrary {
public:
    // soname: the versioned name the library's package installs
    // ("libspng.so.0"), the one the headers compiled against belong to.
    // Kept loaded for the life of the process.
    explicit OnDemandLibrary(const char *soname) : m_handle(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) { }
    OnDemandLibrary(const OnDemandLibrary &) = delete;
    OnDemandLibrary &operator=(const OnDemandLibrary &) = delete;

    // Points function at the library's symbol name; false when the library
    // or the symbol is missing.
    template <typename Function>
    bool resolve(Function &function, const char *name) const
    {
        function = m_handle ? reinterpret_cast<Function>(::dlsym(m_handle, name)) : nullptr;
        return function != nullptr;
    }

private:
    void *m_handle;
};

// The functions of the library soname as an Api of function pointers, loaded
// and filled in (by fill, which resolves each) at the first call, the same
// ones for every later call; nullptr when the library or one of them is
// missing.
template <typename Api>
const Api *OnDemandFunctions(const char *soname, bool (*fill)(const OnDemandLibrary &, Api &))
{
    static const Api *const api = [&]() -> const Api * {
        static const OnDemandLibrary library(soname);
        static Api functions;
        return fill(library, functions) ? &functions : nullptr;
    }();
    return api;
}

} // namespace ondemand
