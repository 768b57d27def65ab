// The mounted volumes that the drive list offers: the root folder first, then the mount points of
// the file systems that hold a user's files (disks, partitions, memory sticks, network shares),
// not the system's own (/proc, /sys, memory-backed and control file systems).
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace fileselect {

// The volumes of a /proc/self/mountinfo text, in the order they were mounted, each once.
QStringList volumesFromMountInfo(QByteArrayView mountInfo);

// The volumes mounted now; only "/" when the system does not say.
QStringList mountedVolumes();

// The volume that path lies on: the one with the longest mount point that holds it.
QString volumeOf(const QString &path, const QStringList &volumes);

} // namespace fileselect
