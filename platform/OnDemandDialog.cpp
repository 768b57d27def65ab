// Discarding a dialog by its title bar's close button.
#include "OnDemandDialog.h"

#include <QEvent>

#include "MdiFrame.h"

namespace platform {

namespace {

class DiscardOnClose : public QObject
{
public:
    DiscardOnClose(MdiFrame &frame, QDialog *dialog)
        : QObject(dialog)
        , m_frame(frame)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Close)
            return false;
        auto *dialog = static_cast<QDialog *>(watched);
        dialog->done(QDialog::Rejected); // ends a modal showing
        m_frame.unregisterLoaded(dialog);
        dialog->deleteLater();
        return false;
    }

private:
    MdiFrame &m_frame;
};

} // namespace

void discardOnClose(MdiFrame &frame, QDialog *dialog)
{
    frame.registerLoaded(dialog);
    dialog->installEventFilter(new DiscardOnClose(frame, dialog));
}

} // namespace platform
