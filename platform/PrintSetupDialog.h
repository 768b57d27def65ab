// The Print Setup dialog: the system's printers by name, the paper sizes of the chosen printer
// and the orientation, with OK and Cancel.
#pragma once

#include <QDialog>
#include <QPageLayout>
#include <QPageSize>
#include <QString>

class QComboBox;
class QDialogButtonBox;
class QRadioButton;

namespace platform {

struct PrintSetupChoice
{
    QString printerName; // empty: the system's default
    QPageSize pageSize; // invalid: the printer's default
    QPageLayout::Orientation orientation = QPageLayout::Portrait;
};

class PrintSetupDialog : public QDialog
{
public:
    // Offers every printer there is now, with initial selected where it still exists.
    explicit PrintSetupDialog(const PrintSetupChoice &initial, QWidget *parent = nullptr);

    // What is selected; the printer's name is empty when there is no printer at all.
    PrintSetupChoice choice() const;

    QComboBox *const Printers;
    QComboBox *const PaperSizes;
    QRadioButton *const Portrait;
    QRadioButton *const Landscape;
    QDialogButtonBox *const Buttons;

private:
    // Lists the paper sizes of the selected printer, keeping wanted when it has it.
    void listPaperSizes(const QPageSize &wanted);
};

} // namespace platform
