// Parsing the common dialog's filter strings, and matching names against wildcards.
#include "FileFilter.h"

#include "NativePath.h"

namespace platform {

QList<FilterEntry> parseFilter(const QString &filter)
{
    QList<FilterEntry> entries;
    const QStringList parts = filter.split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        FilterEntry entry {parts.at(i), {}};
        for (const QString &pattern : parts.at(i + 1).split(QLatin1Char(';'))) {
            const QString trimmed = pattern.trimmed();
            if (!trimmed.isEmpty())
                entry.patterns.append(trimmed);
        }
        entries.append(entry);
    }
    return entries;
}

FilePattern::FilePattern(const QStringList &wildcards)
{
    QStringList alternatives;
    for (const QString &wildcard : wildcards) {
        const QString trimmed = wildcard.trimmed();
        if (!trimmed.isEmpty()) {
            alternatives.append(QStringLiteral("(?:%1)").arg(
                QRegularExpression::wildcardToRegularExpression(trimmed)));
        }
    }
    m_empty = alternatives.isEmpty();
    if (!m_empty) {
        m_expression.setPattern(alternatives.join(QLatin1Char('|')));
        m_expression.setPatternOptions(QRegularExpression::CaseInsensitiveOption);
        // Here and now, once, rather than at the first name it meets.
        m_expression.optimize();
    }
}

FilePattern::FilePattern(const QString &pattern)
    : FilePattern(pattern.split(QLatin1Char(';')))
{
}

bool FilePattern::matches(const QString &name) const
{
    // The expression never matches a name that holds a lone surrogate, as an escaped byte is.
    return !m_empty && m_expression.match(displayPath(name)).hasMatch();
}

QStringList FilePattern::filtered(const QStringList &names) const
{
    QStringList kept;
    for (const QString &name : names) {
        if (matches(name))
            kept.append(name);
    }
    return kept;
}

bool matchesPatterns(const QString &fileName, const QStringList &patterns)
{
    return FilePattern(patterns).matches(fileName);
}

} // namespace platform
