// Path arithmetic on "/"-separated paths.
#include "FolderPath.h"

#include <cerrno>

#include <unistd.h>

#include <QByteArray>

#include "NativePath.h"

namespace files {

namespace {

// One rule for a path in either form.
template<typename Path>
Path joined(const Path &folder, const Path &name)
{
    // The test on the last character keeps the root from doubling its slash: "/" and "home" give
    // "/home", as "/home" and "ann" give "/home/ann".
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

template<typename Path>
Path parentOf(const Path &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return Path(".");
    // A slash at 0 is the root itself, and left(0) would return an empty path; "/home/ann" has its
    // last slash at 5 and gives "/home".
    return slash == 0 ? Path("/") : path.left(slash);
}

template<typename Path>
Path lastOf(const Path &path)
{
    // A bare name has no slash, so lastIndexOf() returns -1 and mid(0) keeps it whole. The root is
    // tested first because mid(1) would leave nothing of it.
    return path == Path("/") ? path : path.mid(path.lastIndexOf('/') + 1);
}

} // namespace

QString joinPath(const QString &folder, const QString &name)
{
    return joined(folder, name);
}

QByteArray joinPath(const QByteArray &folder, const QByteArray &name)
{
    return joined(folder, name);
}

QString parentFolder(const QString &path)
{
    return parentOf(path);
}

QByteArray parentFolder(const QByteArray &path)
{
    return parentOf(path);
}

QString lastName(const QString &path)
{
    return lastOf(path);
}

QByteArray lastName(const QByteArray &path)
{
    return lastOf(path);
}

QStringList ancestry(const QString &folder)
{
    QStringList folders {QStringLiteral("/")};
    // Starts at 1 to pass over the root's own slash, already listed. For "/home/ann" the loop adds
    // "/home"; the full path has no slash after it and is appended below.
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
    // A path that starts with folder but differs from it is longer, so at() stays in range. The
    // slash test keeps "/home/anna" out of "/home/ann".
    return path == folder || (path.startsWith(folder) && path.at(folder.size()) == '/');
}

QString currentFolder()
{
    QByteArray bytes(4096, Qt::Uninitialized);
    // ERANGE means the buffer is too small, so it doubles from 4 KiB; a failure at 2 MiB, or any
    // other error, ends in "/".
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
    return pathFromNative(bytes);
}

} // namespace files
