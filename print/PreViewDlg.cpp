// The print preview.
#include "PreViewDlg.h"

#include <optional>

#include <QKeyEvent>
#include <QPushButton>

#include "PageBox.h"
#include "PageLayout.h"
#include "PagePicture.h"
#include "Printing.h"
#include "platform/KeyCodes.h"
#include "platform/MdiFrame.h"
#include "platform/Modal.h"
#include "platform/PictureBox.h"
#include "platform/Twips.h"
#include "platform/WindowGeometry.h"

namespace {

constexpr double ClientWidth = 6600;
constexpr double ClientHeight = 5910;

void placeButton(QPushButton *button, const char *name, double left, double top)
{
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(platform::toLogical(QRectF(left, top, 1215, 375)));
    // Neither is the dialog's default or cancel button: Qt would make an auto-default one the
    // default at each showing.
    button->setAutoDefault(false);
    button->setDefault(false);
}

} // namespace

PreViewDlg::PreViewDlg(platform::MdiFrame &frame,
    std::function<const platform::PictureBox *()> activePicture,
    std::function<void()> printActivePicture, QWidget *parent)
    : QDialog(parent,
          Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , Picture1(new print::PageBox(this))
    , Command1(new QPushButton(QStringLiteral("&Print"), this))
    , Command2(new QPushButton(QStringLiteral("&Close"), this))
    , m_frame(frame)
    , m_activePicture(std::move(activePicture))
    , m_printActivePicture(std::move(printActivePicture))
{
    setObjectName(QStringLiteral("PreViewDlg"));
    setWindowTitle(QStringLiteral("PreView"));
    setWindowModality(Qt::ApplicationModal);
    // The system's colour of an application's workspace, as behind the picture windows.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Dark));
    setPalette(palette);
    setFixedSize(platform::toLogical(QRectF(0, 0, ClientWidth, ClientHeight)).size());

    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setFocusPolicy(Qt::StrongFocus);
    Picture1->Move(120, 120, 4095, 5655);
    placeButton(Command1, "Command1", 5160, 4920);
    placeButton(Command2, "Command2", 5160, 5400);
    setTabOrder(Picture1, Command1);
    setTabOrder(Command1, Command2);

    // Key preview: the dialog sees each key before the control that has the focus.
    for (QObject *control : {static_cast<QObject *>(Picture1), static_cast<QObject *>(Command1),
             static_cast<QObject *>(Command2), static_cast<QObject *>(this)})
        control->installEventFilter(this);
    connect(Command1, &QPushButton::clicked, this, &PreViewDlg::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &PreViewDlg::Command2_Click);
}

void PreViewDlg::ShowModal()
{
    platform::execModal(*this);
}

void PreViewDlg::reject()
{
    hide();
}

void PreViewDlg::showEvent(QShowEvent *event)
{
    PreViewDlg_Activate();
    QDialog::showEvent(event);
}

bool PreViewDlg::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    PreViewDlg_KeyDown(platform::KeyCode(key->key()));
    // Enter presses the button that has the focus, as on every desktop; Qt's buttons do so only
    // as the dialog's default.
    auto *button = qobject_cast<QPushButton *>(watched);
    if (button && isVisible() && key->modifiers() == Qt::NoModifier &&
        (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
        button->click();
        return true;
    }
    return false; // the key goes on to the control unchanged
}

// Composes the page from the active picture and the orientation of the last Print Setup.
void PreViewDlg::PreViewDlg_Activate()
{
    Picture1->Cls();
    const platform::PictureBox *box = m_activePicture ? m_activePicture() : nullptr;
    const float pictureWidth = box ? float(box->ScaleWidth()) : 0;
    const float pictureHeight = box ? float(box->ScaleHeight()) : 0;

    const QSizeF inner = platform::innerTwips(this);
    qint16 selector = 2;
    const qint16 orientation = print::PrinterPageInfo(m_frame.CommonDialog1(), selector);
    const print::Extent page = print::previewPage(float(inner.width()), float(inner.height()),
        float(Picture1->Left()), float(Picture1->Top()), orientation);
    Picture1->Move(Picture1->Left(), Picture1->Top(), page.width, page.height);

    // Without a picture (there is always one while a picture window is active) the page stays
    // empty.
    if (!box || box->picture().isNull())
        return;
    const std::optional<print::Placement> placed =
        print::placeOnPage(page.width, page.height, pictureWidth, pictureHeight);
    if (!placed)
        return;
    // Decoded for the page only, and let go once it is drawn; on the screen's device pixels as
    // printing puts it on the printer's.
    const double px = platform::TwipsPerPixelX();
    const double py = platform::TwipsPerPixelY();
    const QImage pixels = print::pictureOnPage(
        box->picture().toImage(), box->BackColor().rgb(), placed->width / px, placed->height / py);
    if (pixels.isNull())
        return;
    Picture1->PaintPicture(pixels, placed->left, placed->top, placed->width, placed->height, 0, 0,
        float(pixels.width() * px), float(pixels.height() * py));
}

void PreViewDlg::PreViewDlg_KeyDown(int keyCode)
{
    if (keyCode == platform::KeyCodes::Escape)
        hide();
}

void PreViewDlg::Command1_Click()
{
    hide();
    if (m_printActivePicture)
        m_printActivePicture();
}

void PreViewDlg::Command2_Click()
{
    hide();
}
