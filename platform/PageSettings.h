// The page settings that a confirmed Print Setup leaves in the common dialog, and the measure of
// their printable page in millimetres.
#pragma once

#include <optional>

#include <QPageLayout>
#include <QString>

namespace platform {

struct PageSettings
{
    QString printerName;
    // Paper, orientation, and the margins that the printer cannot print in.
    QPageLayout layout;
};

// The indexes of GetDeviceCaps: the printable page's width and height in millimetres.
constexpr int HORZSIZE = 4;
constexpr int VERTSIZE = 6;

// The printable page's width or height in whole millimetres; 0 without page settings or for
// another index.
int GetDeviceCaps(const std::optional<PageSettings> &hDC, int index);

} // namespace platform
