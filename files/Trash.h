// The desktop's trash in freedesktop.org's layout, on names kept as their exact bytes.
//
// QFile::moveToTrash() re-encodes a name through the locale and loses the bytes of a name that
// is not valid UTF-8, so Delete goes through this instead. A function that fails says why in
// reason: the system's text for the errno that stopped it.
#pragma once

#include <QString>

namespace files {

enum class Disposal {
    Failed, // the file is still there, as it was; reason says why
    Trashed, // moved to the desktop's trash, from where the user can restore it
    Removed, // its volume has no usable trash, so it is gone for good
};

// Moves the file (or symlink) at path to the desktop's trash, where any file manager finds it
// and can restore it: the home trash for files on its volume; for files elsewhere the volume's
// own, $top/.Trash/$uid under a shared $top/.Trash with the sticky bit, or else $top/.Trash-$uid,
// made when missing. Only where none of these is there or can be made, for the user may not make
// it or something else is in its place, is the file removed for good. A trash that is there but
// cannot take the file (a full volume, no permission, a quota) fails the move: the file stays
// and the trash keeps no part of an entry. A folder is refused.
Disposal moveToTrash(const QString &path, QString *reason = nullptr);

} // namespace files
