// Accepting drops of files on a widget: the drop's data goes to a handler.
#pragma once

#include <functional>

class QMimeData;
class QWidget;

namespace platform {

using DropHandler = std::function<void(const QMimeData *)>;

// Makes the widget take drags that carry files and hand each drop's file list to the handler,
// from the event loop once the drop is over. The filter lives as long as the widget.
void acceptFileDrops(QWidget *widget, DropHandler handler);

} // namespace platform
