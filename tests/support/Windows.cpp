// Looking at Pelorin's windows from a test.
#include "Windows.h"

#include <QDeadlineTimer>
#include <QTest>

#include "viewer/MainFrame.h"

#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>

#include "platform/MdiFrame.h"
#include "viewer/Form1.h"

namespace fixtures {

QList<Form1 *> pictureWindows(const platform::MdiFrame &frame)
{
    QList<Form1 *> forms;
    for (QMdiSubWindow *child : frame.workspace()->subWindowList(QMdiArea::CreationOrder))
        forms.append(qobject_cast<Form1 *>(child));
    return forms;
}

QStringList menuTable(const QList<QAction *> &actions)
{
    QStringList rows;
    for (const QAction *action : actions) {
        const QString caption = action->isSeparator() ? QStringLiteral("-") : action->text();
        const QString last = action->isCheckable()
            ? QString::fromLatin1(action->isChecked() ? "checked" : "unchecked")
            : action->shortcut().toString(QKeySequence::PortableText);
        rows.append(action->objectName() + '=' + caption + '=' + last);
    }
    return rows;
}

bool openingsDone(MainFrame &frame)
{
    const QDeadlineTimer deadline(20000);
    while (!frame.openingQueue().isIdle()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}

} // namespace fixtures
