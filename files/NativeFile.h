// File operations on names kept as their exact bytes: atomic replacement, listings.
//
// Qt's own file classes re-encode a name through the locale and lose the bytes of a name that is
// not valid UTF-8, so every operation on a user's file goes through these functions, which work
// on the bytes that pathToNative() gives back. A function that fails says why in reason: the
// system's text for the errno that stopped it.
#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace files {

// The longest name, in bytes, that the file system of folder takes; some take fewer than
// NAME_MAX.
qsizetype longestName(const QByteArray &folder);

// Writes all of bytes to fd, resuming after interruptions and partial writes. On failure errno
// says why (ENOSPC on a full file system).
bool writeAll(int fd, QByteArrayView bytes);
// The same at offset, whatever the descriptor's own position.
bool writeAllAt(int fd, QByteArrayView bytes, qint64 offset);
// One read of up to length bytes of fd at offset into buffer, resumed after an interruption: how
// many it read (0 at the file's end), or -1 when it failed (errno says why).
qint64 readAt(int fd, void *buffer, qint64 length, qint64 offset);
// Reads up to length bytes of fd at offset into buffer, resuming after interruptions and partial
// reads: how many it read, fewer at the file's end, or -1 when a read failed (errno says why).
qint64 readAllAt(int fd, char *buffer, qint64 length, qint64 offset);

// Replaces the file at path with what write puts into the descriptor it is given, atomically:
// the content goes into a new file beside the target, which takes the place of the target only
// once it is complete and on disk. A reader sees the old file or the new one, never a part of
// either, and on failure the old file stays as it was and nothing is left behind. Where the file
// system makes files without a name, the new file has none until it is complete, so that a crash
// or a kill in the middle leaves nothing either; elsewhere it is a hidden file that a crash
// leaves beside the target, in no later save's way. A symlink is followed: the file it points to
// is replaced and the link stays. The new file keeps the permissions of the one it replaces; a
// new file gets 0666 less the umask.
//
// write returns false when it fails, with errno saying why; writeAll() does that.
bool replaceFile(
    const QString &path, const std::function<bool(int fd)> &write, QString *reason = nullptr);
bool replaceFile(const QString &path, const QByteArray &content, QString *reason = nullptr);

// The names of the regular files in folder (symlinks to regular files included, hidden names
// beginning with "." left out), sorted by name without regard to case, or nullopt when the
// folder cannot be read.
std::optional<QStringList> listFiles(const QString &folder, QString *reason = nullptr);

// The names of the subfolders of folder, by the same rules.
std::optional<QStringList> listFolders(const QString &folder, QString *reason = nullptr);

} // namespace files
