// The picture window.
#include "Form1.h"

#include <QCloseEvent>
#include <QMdiArea>

#include "platform/MdiFrame.h"
#include "platform/NativePath.h"
#include "platform/NumberFormat.h"
#include "platform/PictureBox.h"
#include "platform/StatusBar.h"
#include "platform/Twips.h"
#include "platform/WindowGeometry.h"

namespace {

// Inner size at creation, before the window is fitted to its picture.
constexpr double DesignInnerWidth = 3105;
constexpr double DesignInnerHeight = 735;
constexpr double DesignPictureWidth = 3015;
constexpr double DesignPictureHeight = 735;

} // namespace

Form1::Form1(platform::MdiFrame &frame)
    : Picture1(new platform::PictureBox)
    , m_frame(frame)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("Form1"));
    setCaption(QStringLiteral("Pelorin"));

    auto *client = new QWidget;
    client->setObjectName(QStringLiteral("Form1Client"));
    Picture1->setParent(client);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->Move(0, 0, DesignPictureWidth, DesignPictureHeight);
    Picture1->setAutoSize(true);
    setWidget(client);

    // Created at its design size where the workspace places a new child.
    platform::resizeInnerTwips(this, QSizeF(DesignInnerWidth, DesignInnerHeight));
    frame.workspace()->addSubWindow(this);
    // No narrower than the title bar's buttons need, as on every desktop: a narrower picture
    // leaves the rest of the inner area empty.
    ensurePolished();
    setMinimumWidth(minimumSizeHint().width());

    connect(frame.workspace(), &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow *window) {
        if (window == this)
            Form1_Activate();
    });
}

void Form1::setCaption(const QString &caption)
{
    m_caption = caption;
    // "[*]" in a title marks a modified document to Qt; doubled, it shows as written.
    QString title = platform::displayPath(caption);
    title.replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
    setWindowTitle(title);
}

void Form1::Unload()
{
    close();
}

void Form1::closeEvent(QCloseEvent *event)
{
    Form1_Unload();
    QMdiSubWindow::closeEvent(event);
    event->accept();
}

void Form1::Form1_Activate()
{
    // The picture's size in screen pixels.
    const float w = float(Picture1->ScaleWidth()) / float(platform::TwipsPerPixelX());
    m_frame.StatusBar1().setPanelText(
        1, QStringLiteral("Width : ") + platform::formatWholeNumber(w));
    const float h = float(Picture1->ScaleHeight()) / float(platform::TwipsPerPixelY());
    m_frame.StatusBar1().setPanelText(
        2, QStringLiteral("Height : ") + platform::formatWholeNumber(h));
}

void Form1::Form1_Unload()
{
    m_frame.StatusBar1().setPanelText(1, QString());
    m_frame.StatusBar1().setPanelText(2, QString());
}
