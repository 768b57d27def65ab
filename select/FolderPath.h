// Absolute folder paths as the directory list walks them: joining, parents, ancestors, and the
// program's current folder. Paths keep the bytes of their names (platform/NativePath.h).
#pragma once

#include <QString>
#include <QStringList>

namespace fileselect {

// The folder, "/" and the name; in the root folder "/" that is "/name", never "//name".
QString joinPath(const QString &folder, const QString &name);

// The folder that holds folder; the root is its own parent.
QString parentFolder(const QString &folder);

// The last name of folder; "/" for the root.
QString lastName(const QString &folder);

// The root, each folder on the way down, and folder itself: "/", "/home", "/home/ann".
QStringList ancestry(const QString &folder);

// Whether path is folder itself or lies somewhere below it.
bool liesIn(const QString &path, const QString &folder);

// The program's current folder as the system has it, or "/" when it has none (it was removed).
QString currentFolder();

} // namespace fileselect
