// The About box.
#include "AboutDlg.h"

#include <QLabel>
#include <QPushButton>

#include "platform/Modal.h"
#include "platform/Twips.h"
#include "platform/WindowGeometry.h"

namespace {

// Builds a fixed-size box from a picture, two coloured lines and one button, and shows it either
// modally or alongside the rest of the program. OK, Esc and the title bar's close button all end
// in Command1_Click, which only hides the box, so one instance can be shown again and again. Both
// ways of showing set the window's modality first, because Qt applies it when a window is shown.
void setUpLabel(QLabel *label, const QString &text, const QColor &colour, int points, bool italic)
{
    label->setText(text);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setAttribute(Qt::WA_TranslucentBackground);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    QFont font(QStringLiteral("Times New Roman"), points, QFont::Bold, italic);
    label->setFont(font);
}

} // namespace

AboutDlg::AboutDlg(QWidget *parent)
    : QDialog(parent,
          Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , Image1(new QLabel(this))
    , Label1(new QLabel(this))
    , Label2(new QLabel(this))
    , Command1(new QPushButton(QStringLiteral("OK"), this))
{
    setObjectName(QStringLiteral("AboutDlg"));
    setWindowTitle(QStringLiteral("About "));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    Image1->setObjectName(QStringLiteral("Image1"));
    // At 15 twips to a logical pixel, 480 x 480 twips come to 32 x 32 pixels.
    Image1->setGeometry(platform::toLogical(240, 240, 480, 480));
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setPixmap(QPixmap(QStringLiteral(":/icons/pelorin-32.xpm")));

    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(platform::toLogical(960, 240, 3135, 375));
    setUpLabel(Label1, QStringLiteral("Pelorin Ver 1.1.1"), QColor(0, 0, 255), 18, true);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(platform::toLogical(960, 840, 3135, 375));
    setUpLabel(Label2, QStringLiteral("by the Pelorin developers"), QColor(255, 0, 255), 12, false);

    // The only control that takes the focus; Enter and Esc both act on it.
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(platform::toLogical(4320, 240, 1215, 375));
    Command1->setDefault(true);
    Command1->setAutoDefault(true);
    for (QWidget *label : {static_cast<QWidget *>(Image1), static_cast<QWidget *>(Label1),
             static_cast<QWidget *>(Label2)})
        label->setFocusPolicy(Qt::NoFocus);
    connect(Command1, &QPushButton::clicked, this, &AboutDlg::Command1_Click);

    // Fixed, and placed by the program: the client area's corner at 690 x 975 twips.
    const QRect client = platform::toLogical(690, 975, 5790, 1410);
    // The client area is 386 x 94 pixels at (46, 65). setGeometry counts without the frame, so the
    // title bar lies above that corner.
    setFixedSize(client.size());
    setGeometry(client);
}

void AboutDlg::Move(double left, double top)
{
    // The present outer size is handed back unchanged, so only the corner moves.
    const QRectF outer = platform::outerTwips(this);
    platform::moveTwips(this, QRectF(left, top, outer.width(), outer.height()));
}

void AboutDlg::ShowModal()
{
    if (isVisible() && !isModal())
        hide(); // modality takes effect at showing
    setWindowModality(Qt::ApplicationModal);
    platform::execModal(*this);
}

void AboutDlg::ShowModeless()
{
    // A box already on screen keeps its modality and its place, and is only brought to the front.
    if (!isVisible()) {
        setWindowModality(Qt::NonModal);
        show();
    }
    raise();
    activateWindow();
}

void AboutDlg::reject()
{
    // Command1_Click must end in done(), not reject(), or the two would call each other without
    // end.
    Command1_Click();
}

void AboutDlg::Command1_Click()
{
    // Only hidden: the box keeps its place for the next showing.
    done(QDialog::Rejected);
}
