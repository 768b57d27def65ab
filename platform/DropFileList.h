// The file list of a drop: its text/uri-list of local files, in order.
#pragma once

#include <optional>

#include <QStringList>

class QMimeData;

namespace platform {

// nullopt when the drop carries no file list at all. Entries that are not local files, or whose
// path holds a NUL byte, are skipped. Names keep their exact bytes (see NativePath.h).
std::optional<QStringList> droppedFiles(const QMimeData *data);

// Whether a drag carries a file list worth accepting.
bool carriesFiles(const QMimeData *data);

} // namespace platform
