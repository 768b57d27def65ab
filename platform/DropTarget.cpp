// Drop acceptance for any widget, without subclassing it.
#include "DropTarget.h"

#include <memory>

#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

#include "DropFileList.h"

namespace platform {

namespace {

class DropFilter : public QObject
{
public:
    DropFilter(QWidget *widget, DropHandler handler)
        : QObject(widget)
        , m_handler(std::move(handler))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto *drag = static_cast<QDragMoveEvent *>(event);
            if (carriesFiles(drag->mimeData())) {
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
            } else {
                drag->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto *drop = static_cast<QDropEvent *>(event);
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            // The dragging program waits until the drop event returns, so the files open after
            // it, from the event loop. The drop's data is gone by then: its list goes along.
            auto files = std::make_shared<QMimeData>();
            if (carriesFiles(drop->mimeData()))
                files->setUrls(drop->mimeData()->urls());
            QMetaObject::invokeMethod(
                this, [this, files] { m_handler(files.get()); }, Qt::QueuedConnection);
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
        }
    }

private:
    DropHandler m_handler;
};

} // namespace

void acceptFileDrops(QWidget *widget, DropHandler handler)
{
    widget->setAcceptDrops(true);
    widget->installEventFilter(new DropFilter(widget, std::move(handler)));
}

} // namespace platform
