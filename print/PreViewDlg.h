// The print preview: a white page, upright or lying as the page of the last Print Setup, with the
// active picture on it where printing puts it, and Print and Close.
#pragma once

#include <functional>

#include <QDialog>

class QPushButton;

namespace platform {
class MdiFrame;
class PictureBox;
} // namespace platform

namespace print {
class PageBox;
} // namespace print

class PreViewDlg : public QDialog
{
    Q_OBJECT

public:
    // activePicture gives, at each showing, the picture box whose picture the page shows (none:
    // the page stays empty); printActivePicture is what Print calls once the dialog is hidden.
    PreViewDlg(platform::MdiFrame &frame,
        std::function<const platform::PictureBox *()> activePicture,
        std::function<void()> printActivePicture, QWidget *parent = nullptr);

    // Shows the dialog, modal over every other window of the program, where it was last; returns
    // once it is hidden.
    void ShowModal();

    print::PageBox *const Picture1;
    QPushButton *const Command1;
    QPushButton *const Command2;

public slots:
    void reject() override; // Esc without a modifier, as the dialog's own key

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void PreViewDlg_Activate();
    void PreViewDlg_KeyDown(int keyCode);
    void Command1_Click();
    void Command2_Click();

    platform::MdiFrame &m_frame;
    std::function<const platform::PictureBox *()> m_activePicture;
    std::function<void()> m_printActivePicture;
};
