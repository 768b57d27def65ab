// File-name filters in the common dialog's notation: "description|patterns|description|...", and
// the wildcard patterns that both the Open dialog and the Multiple File Select list match names
// against.
#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace platform {

struct FilterEntry
{
    QString description; // shown as written
    QStringList patterns; // the ";"-separated wildcards, blanks around each ignored
};

QList<FilterEntry> parseFilter(const QString &filter);

// Wildcards compiled once into one expression and matched against many names.
class FilePattern
{
public:
    // Matches nothing.
    FilePattern() = default;
    // Blanks around a wildcard are ignored, and names are compared without regard to case.
    explicit FilePattern(const QStringList &wildcards);
    // The wildcards separated by ";".
    explicit FilePattern(const QString &pattern);

    // A name that is not valid UTF-8 is matched as it is shown: each undecodable byte is one
    // character that no letter of a wildcard stands for.
    bool matches(const QString &name) const;
    QStringList filtered(const QStringList &names) const;

private:
    QRegularExpression m_expression;
    bool m_empty = true;
};

// Whether a file name matches one of the wildcards, without regard to case.
bool matchesPatterns(const QString &fileName, const QStringList &patterns);

} // namespace platform
