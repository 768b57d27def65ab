// Folder path arithmetic on "/"-separated absolute paths.
#include "FolderPath.h"

#include <cerrno>

#include <unistd.h>

#include <QByteArray>

#include "platform/NativePath.h"

namespace fileselect {

// Does path arithmetic on the strings alone; only currentFolder() asks the system. Paths are taken
// as absolute and without a trailing slash, except the root "/", which is why the root gets a case
// of its own here and in the functions below.
QString joinPath(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString parentFolder(const QString &folder)
{
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
    // "/home" has its only slash at 0, so left(0) would be empty; the root is returned instead.
    return slash <= 0 ? QStringLiteral("/") : folder.left(slash);
}

QString lastName(const QString &folder)
{
    return folder == QLatin1String("/") ? folder : folder.mid(folder.lastIndexOf('/') + 1);
}

QStringList ancestry(const QString &folder)
{
    QStringList folders {QStringLiteral("/")};
    for (qsizetype slash = folder.indexOf(QLatin1Char('/'), 1); slash > 0;
         slash = folder.indexOf(QLatin1Char('/'), slash + 1))
        folders.append(folder.left(slash));
    if (folder != QLatin1String("/"))
        folders.append(folder);
    return folders;
}

bool liesIn(const QString &path, const QString &folder)
{
    if (folder == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    // The slash check keeps "/home/anna" out of "/home/ann"; at() stays in range because an equal
    // path has already matched.
    return path == folder || (path.startsWith(folder) && path.at(folder.size()) == '/');
}

QString currentFolder()
{
    QByteArray bytes(4096, Qt::Uninitialized);
    // ERANGE means the buffer is too small: it doubles from 4096 up to 2 MiB.
    while (!getcwd(bytes.data(), size_t(bytes.size()))) {
        if (errno != ERANGE || bytes.size() > (1 << 20))
            return QStringLiteral("/");
        bytes.resize(bytes.size() * 2);
    }
    bytes.truncate(qsizetype(qstrlen(bytes.constData())));
    // Linux marks a current folder that has been removed, or lies outside the process's root,
    // with a leading "(unreachable)".
    if (!bytes.startsWith('/'))
        return QStringLiteral("/");
    return platform::pathFromNative(bytes);
}

} // namespace fileselect
