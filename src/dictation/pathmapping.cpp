// pathMapping: one drive-like prefix mapped to one target.
#include "dictation/pathmapping.h"

namespace {

QString prefixOf(const QString &path) { return path.left(2).toLower(); }

} // namespace

void pathMapping::setPath(const QString &mapped_name, const QString &Target)
{
    m_mappedName = prefixOf(mapped_name);
    m_target = Target;
}

QString pathMapping::getTarget(const QString &mapped_name) const
{
    return prefixOf(mapped_name) == m_mappedName ? m_target : QString();
}
