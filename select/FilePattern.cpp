// Compiling the file list's pattern into one expression.
#include "FilePattern.h"

#include "platform/NativePath.h"

namespace fileselect {

FilePattern::FilePattern(const QString &pattern)
{
    QStringList alternatives;
    for (const QString &wildcard : pattern.split(QLatin1Char(';'))) {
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

bool FilePattern::matches(const QString &name) const
{
    // The expression never matches a name that holds a lone surrogate, as an escaped byte is.
    return !m_empty && m_expression.match(platform::displayPath(name)).hasMatch();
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

} // namespace fileselect
