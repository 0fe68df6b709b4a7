// pathMapping: maps the beginning of a path (on the system's original
// platform, a drive letter and its colon) to a target. One object holds one
// mapping; the rest of a path is neither looked at nor joined to the target.
#pragma once

#include <QString>

class pathMapping {
public:
    // The mapped name becomes the first two characters of mapped_name (all
    // of it when shorter) in lower case, and the target becomes Target.
    void setPath(const QString &mapped_name, const QString &Target);

    // The target when the first two characters of mapped_name, in lower case,
    // equal the mapped name; empty text otherwise.
    QString getTarget(const QString &mapped_name) const;

private:
    QString m_mappedName;
    QString m_target;
};
