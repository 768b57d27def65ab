// File-name filters in the common dialog's notation: "description|patterns|description|...".
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace platform {

struct FilterEntry
{
    QString description; // shown as written
    QStringList patterns; // the ";"-separated wildcards, blanks around each ignored
};

QList<FilterEntry> parseFilter(const QString &filter);

// Whether a file name matches one of the wildcards, without regard to case.
bool matchesPatterns(const QString &fileName, const QStringList &patterns);

} // namespace platform
