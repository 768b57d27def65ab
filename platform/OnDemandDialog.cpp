// A dialog kept between showings in its place, and discarded by its title bar's close button.
#include "OnDemandDialog.h"

#include <QEvent>

#include "MdiFrame.h"

namespace platform {

namespace {

class OnDemand : public QObject
{
public:
    OnDemand(MdiFrame &frame, QDialog *dialog)
        : QObject(dialog)
        , m_frame(frame)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *dialog = static_cast<QDialog *>(watched);
        // Qt centres a dialog afresh at each showing unless the program has placed it: a window
        // manager's move, the user's, does not count. Placed where it stands, it comes back there.
        if (event->type() == QEvent::Hide)
            dialog->move(dialog->pos());
        if (event->type() != QEvent::Close)
            return false;
        dialog->done(QDialog::Rejected); // ends a modal showing
        m_frame.unregisterLoaded(dialog);
        dialog->deleteLater();
        return false;
    }

private:
    MdiFrame &m_frame;
};

} // namespace

void keepOnDemand(MdiFrame &frame, QDialog *dialog)
{
    frame.registerLoaded(dialog);
    dialog->installEventFilter(new OnDemand(frame, dialog));
}

} // namespace platform
