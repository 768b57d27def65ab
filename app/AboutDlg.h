// The About box: the program's name and version, its icon and a credit line.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

class AboutDlg : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDlg(QWidget *parent = nullptr);

    // Outer position in twips, screen coordinates; the size stays as designed.
    void Move(double left, double top);
    // Waits until the box is put away. A box already open without modality is made modal.
    void ShowModal();
    // Shows the box where it stands and returns at once.
    void ShowModeless();

    QLabel *const Image1;
    QLabel *const Label1;
    QLabel *const Label2;
    QPushButton *const Command1;

public slots:
    void reject() override; // Esc

private:
    void Command1_Click();
};
