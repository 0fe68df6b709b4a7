// Running the real dictkit binary from a test, as a user runs it: in a child
// process that inherits this test's private HOME and XDG folders, with no
// terminal on standard input. Also what the program keeps in the registry,
// so that a test can show that a refused command stored nothing.
#pragma once

#include "platform/registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace dictkittest {

inline const QString kSettingsKey = QStringLiteral("Software/VB and VBA Program Settings/dictkit/Defaults");

struct Run {
    int code = -1;
    QString out;
    QString err;
};

inline Run dictkit(const QStringList &args, int timeoutMs = 60000)
{
    QProcess p;
    p.setProgram(QStringLiteral(DICTKIT_EXE));
    p.setArguments(args);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return { -1, QString::fromUtf8(p.readAllStandardOutput()), QStringLiteral("timed out") };
    }
    Run r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

inline QString describe(const Run &r)
{
    return QStringLiteral("exit %1\n--- stdout\n%2--- stderr\n%3").arg(r.code).arg(r.out, r.err);
}

// Everything the program keeps in the registry: its settings and the
// detailed-log switch.
inline QMap<QString, QString> storedValues()
{
    QMap<QString, QString> values;
    using platform::Registry;
    for (const QString &name : Registry::valueNames(platform::RegistryRoot::CurrentUser, kSettingsKey))
        values.insert(name, Registry::read(platform::RegistryRoot::CurrentUser, kSettingsKey, name).value.toText());
    const platform::RegistryRead detailed = Registry::read(
        platform::RegistryRoot::CurrentUser, QStringLiteral("Software/Murmelkast/RUDeduzarAzereva"), QStringLiteral("DetailedLog"));
    if (detailed.status == platform::RegistryStatus::Ok)
        values.insert(QStringLiteral("(DetailedLog)"), QString::number(detailed.value.toInteger()));
    return values;
}

inline QString setting(const QString &key)
{
    const platform::RegistryRead r = platform::Registry::read(platform::RegistryRoot::CurrentUser, kSettingsKey, key);
    return r.status == platform::RegistryStatus::Ok ? r.value.toText() : QStringLiteral("(absent)");
}

inline QString logFolder() { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Murmelkast/MurmelkastManager"); }

inline QJsonArray jsonArray(const Run &r) { return QJsonDocument::fromJson(r.out.toUtf8()).array(); }

inline QJsonObject row(const QJsonArray &rows, const QString &field, const QString &value)
{
    for (const QJsonValue &v : rows)
        if (v.toObject().value(field).toString() == value)
            return v.toObject();
    return {};
}


} // namespace dictkittest

using namespace dictkittest;

// Runs once (the command has effects), then checks its exit status.
#define CHECK_OK(run)                                                    \
    do {                                                                 \
        const Run checked_ = (run);                                      \
        QVERIFY2(checked_.code == 0, qPrintable(describe(checked_)));    \
    } while (false)
