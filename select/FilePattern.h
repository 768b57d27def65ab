// The file list's pattern: wildcards separated by ";", compiled once and matched against many
// names.
#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace fileselect {

class FilePattern
{
public:
    // Matches nothing.
    FilePattern() = default;
    // Blanks around a wildcard are ignored, and names are compared without regard to case.
    explicit FilePattern(const QString &pattern);

    // A name that is not valid UTF-8 is matched as it is shown: each undecodable byte is one
    // character that no letter of a wildcard stands for.
    bool matches(const QString &name) const;
    QStringList filtered(const QStringList &names) const;

private:
    QRegularExpression m_expression;
    bool m_empty = true;
};

} // namespace fileselect
