// Loading the desktop module: found beside the executable (the build tree)
// or in ../lib/dictkit (an installation), loaded once with every symbol
// bound at once, so that a module that does not fit the executable is
// refused here with a message instead of failing at some later call.
#include "platform/desktop.h"

#include "platform/folders.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

// Defined by the desktop part where a program links it in.
extern "C" const platform::DesktopServices *dictkit_session_services() __attribute__((weak));

namespace platform {

namespace {

constexpr const char *kModuleName = "dictkit-desktop.so";

struct Module {
    void *handle = nullptr;
    QString problem;
};

const Module &module()
{
    static const Module loaded = [] {
        Module m;
        const QString folder = executableFolder();
        for (const QString &path : { folder + QLatin1Char('/') + QLatin1String(kModuleName),
                                     folder + QStringLiteral("/../lib/dictkit/") + QLatin1String(kModuleName) }) {
            if (!QFileInfo::exists(path))
                continue;
            m.handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
            if (!m.handle)
                m.problem = QStringLiteral("the desktop part of dictkit cannot be loaded: %1").arg(QString::fromLocal8Bit(::dlerror()));
            return m;
        }
        m.problem = QStringLiteral("the desktop part of dictkit (%1) is not installed beside %2")
                        .arg(QLatin1String(kModuleName), executablePath());
        return m;
    }();
    return loaded;
}

} // namespace

ProgressWindow::~ProgressWindow() = default;

void *desktopSymbol(const char *name)
{
    const Module &m = module();
    return m.handle ? ::dlsym(m.handle, name) : nullptr;
}

const DesktopServices *desktopServices()
{
    if (dictkit_session_services)
        return dictkit_session_services();
    static const DesktopServices *const services = [] {
        const auto entry = reinterpret_cast<const DesktopServices *(*)()>(desktopSymbol("dictkit_session_services"));
        return entry ? entry() : nullptr;
    }();
    return services;
}

QString desktopProblem()
{
    if (desktopServices())
        return QString();
    const QString problem = module().problem;
    return problem.isEmpty() ? QStringLiteral("the desktop part of dictkit does not offer its services") : problem;
}

} // namespace platform
