// The common dialog's filter strings and the wildcard patterns: the input's first line is a
// filter, each further line a file name's bytes. Every entry's patterns, compiled as a list and
// as one ";"-separated pattern, match the same names, those that one of them matches alone; plain
// wildcards of "*" and "?" over ASCII names match as a simple matcher says they do.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <QByteArrayList>

#include "Check.h"
#include "platform/FileFilter.h"
#include "files/NativePath.h"

namespace {

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// "*" any run of characters, "?" one, everything else itself, without regard to case. On a
// mismatch only the last star takes one more character: whatever earlier stars took, the rest
// matches the same.
bool wildcardMatches(const char *pattern, const char *name)
{
    const char *star = nullptr;
    const char *resume = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern != '\0' && (*pattern == '?' || lower(*pattern) == lower(*name))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

bool plainWildcard(const QString &pattern)
{
    for (const QChar c : pattern) {
        if (!c.isLetterOrNumber() && !QStringLiteral("*?._- ").contains(c))
            return false;
        if (c.unicode() > 0x7F)
            return false;
    }
    return true;
}

bool plainName(const QByteArray &name)
{
    for (const char c : name) {
        if (c < 0x20 || c > 0x7E || c == '/')
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayList lines =
        QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)).split('\n');
    const QString filter = QString::fromUtf8(lines.first());
    QByteArrayList nameBytes;
    QStringList names;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // No file name is longer.
        if (lines.at(i).size() <= 255) {
            nameBytes.append(lines.at(i));
            names.append(files::pathFromNative(lines.at(i)));
        }
    }

    const QList<platform::FilterEntry> entries = platform::parseFilter(filter);
    FUZZ_CHECK(entries.size() == (filter.count(QLatin1Char('|')) + 1) / 2);
    for (const platform::FilterEntry &entry : entries) {
        FUZZ_CHECK(!entry.description.contains(QLatin1Char('|')));
        for (const QString &pattern : entry.patterns) {
            FUZZ_CHECK(!pattern.isEmpty() && pattern == pattern.trimmed());
            FUZZ_CHECK(!pattern.contains(QLatin1Char(';')) && !pattern.contains(QLatin1Char('|')));
        }
        const platform::FilePattern compiled(entry.patterns);
        const platform::FilePattern joined(entry.patterns.join(QLatin1Char(';')));
        QList<platform::FilePattern> each;
        for (const QString &pattern : entry.patterns)
            each.append(platform::FilePattern(QStringList {pattern}));
        QStringList kept;
        for (qsizetype i = 0; i < names.size(); ++i) {
            const bool matches = compiled.matches(names.at(i));
            FUZZ_CHECK(joined.matches(names.at(i)) == matches);
            // The patterns together match what one of them matches alone.
            FUZZ_CHECK(matches ==
                std::any_of(each.cbegin(), each.cend(),
                    [&](const platform::FilePattern &p) { return p.matches(names.at(i)); }));
            if (matches)
                kept.append(names.at(i));
            if (!plainName(nameBytes.at(i)))
                continue;
            if (!std::all_of(entry.patterns.cbegin(), entry.patterns.cend(), plainWildcard))
                continue;
            bool expected = false;
            for (const QString &pattern : entry.patterns) {
                expected = expected ||
                    wildcardMatches(pattern.toLatin1().constData(), nameBytes.at(i).constData());
            }
            FUZZ_CHECK(matches == expected);
        }
        FUZZ_CHECK(compiled.filtered(names) == kept);
    }
    FUZZ_CHECK(!platform::FilePattern().matches(names.value(0)));
    return 0;
}
