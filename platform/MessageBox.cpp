// Message boxes.
#include "MessageBox.h"

#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBoundaryFinder>

#include "Modal.h"

namespace platform {

namespace {

constexpr int ButtonsMask = 0x0F;
constexpr int IconMask = 0x70;

// The widest run of text without a break that goes on one line as it is. QMessageBox grows to
// fit its longest unbreakable run, up to 1000 pixels, fewer on a narrow screen, and cuts off
// what is wider; a run of half that fits beside the icon on any screen of 1100 pixels or more.
constexpr int WidestRun = 400;

QMessageBox::Icon iconOf(int style)
{
    switch (style & IconMask) {
    case MsgBoxStyle::Critical:
        return QMessageBox::Critical;
    case MsgBoxStyle::Question:
        return QMessageBox::Question;
    case MsgBoxStyle::Exclamation:
        return QMessageBox::Warning;
    case MsgBoxStyle::Information:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

// The text with a zero-width space wherever a run between two places where a line may break,
// such as a name in a path without blanks, grows wider than WidestRun: the box then shows all of
// it. Text that fits as it is stays as it is.
QString breakable(const QString &text, const QFontMetrics &metrics)
{
    static constexpr QChar ZeroWidthSpace(0x200B);
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    QString result;
    result.reserve(text.size());
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = breaks.toNextBoundary();
        if (end < 0)
            end = text.size();
        const QString run = text.sliced(start, end - start);
        if (metrics.horizontalAdvance(run) <= WidestRun) {
            result += run;
        } else {
            // Grapheme by grapheme, so that no character is split from its accents or its
            // second half.
            QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, run);
            qsizetype from = 0;
            qsizetype lineStart = 0;
            for (qsizetype to = graphemes.toNextBoundary(); to > 0;
                 to = graphemes.toNextBoundary()) {
                if (from > lineStart &&
                    metrics.horizontalAdvance(run.sliced(lineStart, to - lineStart)) > WidestRun) {
                    result += run.sliced(lineStart, from - lineStart) + ZeroWidthSpace;
                    lineStart = from;
                }
                from = to;
            }
            result += run.sliced(lineStart);
        }
        start = end;
    }
    return result;
}

} // namespace

int MsgBox(QWidget *parent, const QString &text, int style, const QString &title)
{
    QMessageBox box(iconOf(style), title, QString(), QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    box.setText(breakable(text, box.fontMetrics()));
    QPushButton *ok = box.addButton(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    if ((style & ButtonsMask) == MsgBoxStyle::OkCancel) {
        box.addButton(QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
    } else {
        box.setEscapeButton(ok);
    }
    const int answer = execModal(box);
    return answer == QMessageBox::Ok ? MsgBoxResult::Ok : MsgBoxResult::Cancel;
}

} // namespace platform
