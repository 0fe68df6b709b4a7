// What is missing for a portal of xdg-desktop-portal, told from the backends
// installed for it: a folder of backend descriptions as Debian's packages
// install them (wlr, gtk, gnome), in the combinations a desktop ends up with.
#include "platform/portalbackends.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestPortalBackends : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The columns are the backends installed, each written as a .portal file, the portal interface
    // asked about, and the fragments the answer must contain.
    void namesWhatIsMissing_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("portal");
        QTest::addColumn<QStringList>("named"); // empty: nothing is missing
        // With wlr alone a Screenshot backend exists, but no backend provides Access. The answer
        // names what is there, what is missing, and the package to install.
        QTest::newRow("sway with the wlr backend alone")
            << QStringList { "wlr" } << "Screenshot"
            << QStringList { "Screenshot backend (wlr.portal)", "no Access backend", "install xdg-desktop-portal-gtk" };
        QTest::newRow("sway with wlr and gtk") << QStringList { "wlr", "gtk" } << "Screenshot" << QStringList {};
        QTest::newRow("GNOME") << QStringList { "gnome", "gtk" } << "Screenshot" << QStringList {};
        // No gtk interface is RemoteDesktop, so the answer names the gtk file and points to the
        // -gnome or -kde backends.
        QTest::newRow("gtk alone has no RemoteDesktop")
            << QStringList { "gtk" } << "RemoteDesktop"
            << QStringList { "backends of xdg-desktop-portal (gtk.portal) has RemoteDesktop", "-gnome or -kde" };
        QTest::newRow("no backend at all") << QStringList {} << "Screenshot"
                                           << QStringList { "no backend of xdg-desktop-portal is installed",
                                                            "xdg-desktop-portal-wlr for sway" };
    }

    void namesWhatIsMissing()
    {
        QFETCH(QStringList, installed);
        QFETCH(QString, portal);
        QFETCH(QStringList, named);
        // The interfaces each of Debian 12's backends describes.
        const QMap<QString, QByteArray> interfaces {
            { "wlr", "Screenshot;ScreenCast" },
            { "gtk", "FileChooser;AppChooser;Print;Notification;Inhibit;Access;Account;Email;DynamicLauncher;"
                     "Lockdown;Settings;Wallpaper" },
            { "gnome", "Access;Account;FileChooser;Screenshot;ScreenCast;RemoteDesktop;Background;Settings" },
        };
        // Each file is a [portal] group with DBusName, UseIn and Interfaces. Interfaces is a list
        // of org.freedesktop.impl.portal names, each ended by a semicolon; for wlr this gives
        // org.freedesktop.impl.portal.Screenshot;org.freedesktop.impl.portal.ScreenCast;
        QTemporaryDir dir;
        for (const QString &backend : installed) {
            QFile file(dir.filePath(backend + QStringLiteral(".portal")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QByteArray list;
            for (const QByteArray &name : interfaces.value(backend).split(';'))
                list += "org.freedesktop.impl.portal." + name + ';';
            file.write("[portal]\nDBusName=org.freedesktop.impl.portal.desktop." + backend.toLatin1()
                       + "\nInterfaces=" + list + "\nUseIn=any\n");
        }
        // The folder is passed in, so the files written above stand for the installed backends.
        const QString said = platform::missingPortalBackend(portal, dir.path());
        if (named.isEmpty())
            QCOMPARE(said, QString());
        // When named is empty this loop does nothing, and only the empty-string comparison
        // applies.
        for (const QString &part : named)
            QVERIFY2(said.contains(part), qPrintable(said));
    }
};

QTEST_GUILESS_MAIN(TestPortalBackends)
#include "tst_portalbackends.moc"
