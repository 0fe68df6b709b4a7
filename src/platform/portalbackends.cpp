// Reads the backend descriptions of xdg-desktop-portal (*.portal: a key file
// whose Interfaces list the org.freedesktop.impl.portal.* interfaces the
// backend implements) to name what is missing for a portal.
#include "platform/portalbackends.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <map>

namespace platform {

namespace {

const QString kImpl = QStringLiteral("org.freedesktop.impl.portal.");

// Interface (without kImpl) -> the description files of the backends that
// implement it.
std::map<QString, QStringList> installedBackends(const QString &folder)
{
    std::map<QString, QStringList> backends;
    const QDir dir(folder);
    for (const QString &name : dir.entryList({ QStringLiteral("*.portal") }, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            if (!line.startsWith(QLatin1String("Interfaces=")))
                continue;
            for (const QString &interface : line.mid(11).split(QLatin1Char(';'), Qt::SkipEmptyParts))
                if (interface.trimmed().startsWith(kImpl))
                    backends[interface.trimmed().mid(kImpl.size())] << name;
        }
    }
    return backends;
}

} // namespace

QString missingPortalBackend(const QString &portal, const QString &folder)
{
    QString dir = folder;
    if (dir.isEmpty())
        dir = qEnvironmentVariable("XDG_DESKTOP_PORTAL_DIR", QStringLiteral("/usr/share/xdg-desktop-portal/portals"));
    const std::map<QString, QStringList> backends = installedBackends(dir);
    const auto has = [&backends](const QString &interface) { return backends.count(interface) > 0; };

    if (backends.empty())
        return QStringLiteral("no backend of xdg-desktop-portal is installed in %1: install the one for this desktop "
                              "(xdg-desktop-portal-wlr for sway and other wlroots desktops, -gnome, -kde or -gtk)")
            .arg(dir);
    if (!has(portal)) {
        QStringList installed;
        for (const auto &[interface, files] : backends)
            for (const QString &file : files)
                if (!installed.contains(file))
                    installed << file;
        return QStringLiteral("none of the installed backends of xdg-desktop-portal (%1) has %2: install the one "
                              "for this desktop (xdg-desktop-portal-wlr for sway and other wlroots desktops, -gnome "
                              "or -kde)")
            .arg(installed.join(QStringLiteral(", ")), portal);
    }
    // The portal asks the user before it hands a screenshot to a program,
    // through an Access backend; without one it offers no Screenshot at all.
    if (portal == QLatin1String("Screenshot") && !has(QStringLiteral("Access")))
        return QStringLiteral("xdg-desktop-portal has a Screenshot backend (%1) but no Access backend, without which "
                              "it offers no Screenshot portal: install xdg-desktop-portal-gtk (it brings the Access "
                              "backend)")
            .arg(backends.at(portal).join(QStringLiteral(", ")));
    return QString();
}

} // namespace platform
