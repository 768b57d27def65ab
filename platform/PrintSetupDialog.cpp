// The Print Setup dialog.
#include "PrintSetupDialog.h"

#include <algorithm>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace platform {

// Builds a dialog that lets the user pick a printer, one of its papers and an orientation, and
// hands the result back as a value. The constructor reads the system's printers once and selects
// the starting choice; listPaperSizes then fills the paper list, and does so again whenever the
// printer changes, carrying the selected paper over. choice reads the widgets directly, so the
// widgets are the only state.
PrintSetupDialog::PrintSetupDialog(const PrintSetupChoice &initial, QWidget *parent)
    : QDialog(parent,
          Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , Printers(new QComboBox)
    , PaperSizes(new QComboBox)
    , Portrait(new QRadioButton(tr("P&ortrait")))
    , Landscape(new QRadioButton(tr("&Landscape")))
    , Buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel))
{
    setObjectName(QStringLiteral("PrintSetupDialog"));
    setWindowTitle(tr("Print Setup"));
    Printers->setObjectName(QStringLiteral("Printers"));
    PaperSizes->setObjectName(QStringLiteral("PaperSizes"));
    Portrait->setObjectName(QStringLiteral("Portrait"));
    Landscape->setObjectName(QStringLiteral("Landscape"));
    Buttons->setObjectName(QStringLiteral("Buttons"));

    auto *orientation = new QHBoxLayout;
    orientation->addWidget(Portrait);
    orientation->addWidget(Landscape);
    orientation->addStretch();
    auto *form = new QFormLayout;
    form->addRow(tr("&Printer:"), Printers);
    form->addRow(tr("Paper &size:"), PaperSizes);
    form->addRow(tr("Orientation:"), orientation);
    auto *layout = new QVBoxLayout(this);
    // The widgets were made without a parent; joining the dialog's layout makes them its children,
    // so they are deleted with it.
    layout->addLayout(form);
    layout->addWidget(Buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    Printers->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    PaperSizes->setMinimumContentsLength(20);

    const QStringList names = QPrinterInfo::availablePrinterNames();
    Printers->addItems(names);
    const QString selected = names.contains(initial.printerName)
        ? initial.printerName
        : QPrinterInfo::defaultPrinterName();
    // A default printer that is empty or not in the list gives -1, raised to 0 for the first
    // printer; an empty list still has no selection.
    Printers->setCurrentIndex(std::max<qsizetype>(0, names.indexOf(selected)));
    listPaperSizes(initial.pageSize);
    (initial.orientation == QPageLayout::Landscape ? Landscape : Portrait)->setChecked(true);

    // Nothing to confirm without a printer.
    Printers->setPlaceholderText(tr("No printer"));
    Buttons->button(QDialogButtonBox::Ok)->setEnabled(!names.isEmpty());
    // Connected only after the first fill, so that setting up the printers does not query papers
    // needlessly. currentData returns a copy, which stays valid while listPaperSizes clears the
    // list it came from.
    connect(Printers, &QComboBox::currentIndexChanged, this,
        [this] { listPaperSizes(PaperSizes->currentData().value<QPageSize>()); });
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void PrintSetupDialog::listPaperSizes(const QPageSize &wanted)
{
    const QPrinterInfo printer = QPrinterInfo::printerInfo(Printers->currentText());
    // Cleared before the null check, so that the previous printer's papers never stay listed under
    // another.
    PaperSizes->clear();
    if (printer.isNull())
        return;
    // The very paper wanted, else one of its size (another printer may name it otherwise), else
    // the printer's default.
    int same = -1;
    int equivalent = -1;
    int byDefault = -1;
    const QPageSize defaultSize = printer.defaultPageSize();
    for (const QPageSize &size : printer.supportedPageSizes()) {
        // The count before adding is the index this paper is about to get.
        const int index = PaperSizes->count();
        if (same < 0 && wanted.isValid() && size == wanted)
            same = index;
        if (equivalent < 0 && wanted.isValid() && size.isEquivalentTo(wanted))
            equivalent = index;
        if (byDefault < 0 && size == defaultSize)
            byDefault = index;
        PaperSizes->addItem(size.name(), QVariant::fromValue(size));
    }
    // With Letter, A4, A5 listed and A4 wanted, same is 1 and wins. With nothing matched all three
    // are -1, and 0 selects the first paper.
    PaperSizes->setCurrentIndex(std::max({same >= 0 ? same
            : equivalent >= 0                       ? equivalent
                                                    : byDefault,
        0}));
}

PrintSetupChoice PrintSetupDialog::choice() const
{
    PrintSetupChoice choice;
    choice.printerName = Printers->currentText();
    // With no paper listed the data is empty and converts to an invalid page size, which stands
    // for the printer's default.
    choice.pageSize = PaperSizes->currentData().value<QPageSize>();
    choice.orientation = Landscape->isChecked() ? QPageLayout::Landscape : QPageLayout::Portrait;
    return choice;
}

} // namespace platform
