// A child window of the MDI frame: it hears of its own activation, once, from the frame, and
// keeps its title bar's text apart from the widget's window title.
//
// The workspace passes over every child at each activation to deactivate it, and for a child
// with a window title that pass measures and elides the title anew; with hundreds of windows
// that made every activation slow. The text is drawn by the child's own title bar style instead,
// when the title bar is painted. For a screen reader the window is named by that same text,
// through an accessible interface of its own (Qt's own one for a child reads the window title).
#pragma once

#include <QMdiSubWindow>
#include <QProxyStyle>

namespace platform {

class MdiChild : public QMdiSubWindow
{
    Q_OBJECT

public:
    explicit MdiChild(QWidget *parent = nullptr, Qt::WindowFlags flags = {});

    // The text of the title bar, as shown.
    QString title() const { return m_title; }
    void setTitle(const QString &title);

    // Whether the window is being moved or sized from the keyboard, as its system menu's Move and
    // Size start: the arrow keys move the window or its corner, Return, Enter and Esc end it.
    // Those keys are the window system's, not the window's own.
    bool movingOrSizingByKeys() const;

protected:
    friend class MdiFrame;

    // The window has become the frame's active child: by its creation, a click, the keyboard,
    // the window list, or the closing of the window that was active.
    virtual void activated() { }

private:
    QString m_title;
};

// The style of the children's title bars: the application's style, with each child's title
// written into its title bar as it is drawn, at the left of the bar. A maximized child keeps its
// title bar, and with it its caption.
class TitleBarStyle : public QProxyStyle
{
public:
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
        QPainter *painter, const QWidget *widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption *option = nullptr,
        const QWidget *widget = nullptr, QStyleHintReturn *returnData = nullptr) const override;
};

} // namespace platform
