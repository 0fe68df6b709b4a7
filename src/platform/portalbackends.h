// Why the desktop portal (xdg-desktop-portal) lacks one of its portals, told
// from the backends installed for it. The portal offers an interface only
// where a backend for it is installed, some only with a second one beside
// it (a screenshot is asked of the user through an Access backend), and a
// desktop's own backend may leave out what another package supplies: a
// wlroots desktop's backend takes screenshots but asks nothing, so on sway
// the Screenshot portal needs the GTK backend too.
#pragma once

#include <QString>

namespace platform {

// What is missing for the portal's interface org.freedesktop.portal.<portal>
// ("Screenshot"), from the backends' descriptions in folder (empty: where
// xdg-desktop-portal reads them, $XDG_DESKTOP_PORTAL_DIR or
// /usr/share/xdg-desktop-portal/portals): a phrase naming the backend and the
// Debian 12 package that brings it; empty when every backend it needs is
// there (the portal itself is then not running, or refuses).
QString missingPortalBackend(const QString &portal, const QString &folder = QString());

} // namespace platform
