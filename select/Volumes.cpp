// Reading the mounted volumes from the kernel's mount table.
#include "Volumes.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QFile>

#include "files/FolderPath.h"
#include "files/NativePath.h"

namespace fileselect {

namespace {

// The kernel writes a blank, a tab, a newline and a backslash in a field as "\040", "\011",
// "\012" and "\134".
QByteArray unescaped(const QByteArray &field)
{
    QByteArray bytes;
    bytes.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const auto octal = [&](qsizetype at) { return field[at] >= '0' && field[at] <= '7'; };
        if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) &&
            octal(i + 3)) {
            bytes += char(
                ((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
            i += 3;
        } else {
            bytes += field[i];
        }
    }
    return bytes;
}

// File systems reached over a network, whose source is a host's share rather than a device.
bool isNetworkFileSystem(const QByteArray &type)
{
    static const QByteArrayList types {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ceph", "glusterfs",
        "9p", "virtiofs", "fuse.sshfs", "fuse.rclone"};
    return types.contains(type);
}

} // namespace

QStringList volumesFromMountInfo(QByteArrayView mountInfo)
{
    QStringList volumes {QStringLiteral("/")};
    for (const QByteArray &line : mountInfo.toByteArray().split('\n')) {
        // ID, parent ID, device, root, mount point, options, optional fields, "-", type, source,
        // super options.
        const QByteArrayList fields = line.split(' ');
        const qsizetype separator = fields.indexOf("-", 6);
        if (fields.size() < 6 || separator < 0 || separator + 2 >= fields.size())
            continue;
        const QByteArray &type = fields.at(separator + 1);
        const QByteArray source = unescaped(fields.at(separator + 2));
        // A bind mount of a folder (or of a single file, as containers have) is no volume of
        // its own: its files are on the volume it was taken from.
        if (fields.at(3) != "/")
            continue;
        if (!source.startsWith("/dev/") && !isNetworkFileSystem(type))
            continue;
        const QString mountPoint = files::pathFromNative(unescaped(fields.at(4)));
        if (!mountPoint.startsWith(QLatin1Char('/')) ||
            files::liesIn(mountPoint, QStringLiteral("/proc")) ||
            files::liesIn(mountPoint, QStringLiteral("/sys")) ||
            files::liesIn(mountPoint, QStringLiteral("/dev")))
            continue;
        if (!volumes.contains(mountPoint))
            volumes.append(mountPoint);
    }
    return volumes;
}

QStringList mountedVolumes()
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return {QStringLiteral("/")};
    // A file of /proc has no size to go by; readAll() reads until its end.
    return volumesFromMountInfo(table.readAll());
}

QString volumeOf(const QString &path, const QStringList &volumes)
{
    QString found = QStringLiteral("/");
    for (const QString &volume : volumes) {
        if (volume.size() > found.size() && files::liesIn(path, volume))
            found = volume;
    }
    return found;
}

} // namespace fileselect
