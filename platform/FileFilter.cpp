// Parsing the common dialog's filter strings, and matching names against wildcards.
#include "FileFilter.h"

#include "files/NativePath.h"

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

namespace {

// A run of "*" and "?" matches any k or more characters, k the number of "?" in it: it becomes k
// "?" and one "*". Left as it is, each star is a part of the expression of its own, and on a
// name of a dozen characters many in a row backtrack past the matcher's limit, which then
// matches nothing. Sets ("[...]") are kept as they are: inside them both are characters.
QString withStarRunsJoined(const QString &wildcard)
{
    QString joined;
    joined.reserve(wildcard.size());
    const qsizetype size = wildcard.size();
    qsizetype i = 0;
    while (i < size) {
        const QChar c = wildcard.at(i);
        if (c == u'[') {
            // As the conversion reads a set: "!" or "^" first negates it, and a "]" right after
            // that is one of its characters.
            qsizetype end = i + 1;
            if (end < size && (wildcard.at(end) == u'!' || wildcard.at(end) == u'^'))
                ++end;
            if (end < size && wildcard.at(end) == u']')
                ++end;
            end = wildcard.indexOf(u']', end);
            if (end < 0) {
                joined += wildcard.sliced(i);
                break;
            }
            joined += wildcard.sliced(i, end + 1 - i);
            i = end + 1;
        } else if (c == u'*' || c == u'?') {
            qsizetype questionMarks = 0;
            bool star = false;
            for (; i < size && (wildcard.at(i) == u'*' || wildcard.at(i) == u'?'); ++i) {
                if (wildcard.at(i) == u'?')
                    ++questionMarks;
                else
                    star = true;
            }
            joined += QString(questionMarks, u'?');
            if (star)
                joined += u'*';
        } else {
            joined += c;
            ++i;
        }
    }
    return joined;
}

} // namespace

FilePattern::FilePattern(const QStringList &wildcards)
{
    QStringList alternatives;
    for (const QString &wildcard : wildcards) {
        const QString trimmed = wildcard.trimmed();
        if (trimmed.isEmpty())
            continue;
        const QString expression =
            QRegularExpression::wildcardToRegularExpression(withStarRunsJoined(trimmed));
        // A wildcard that makes no valid expression, such as one with a set left open, matches
        // nothing; joined to the others it would make them match nothing too.
        if (QRegularExpression(expression).isValid())
            alternatives.append(QStringLiteral("(?:%1)").arg(expression));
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
    return !m_empty && m_expression.match(files::displayPath(name)).hasMatch();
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
