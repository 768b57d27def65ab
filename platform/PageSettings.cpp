// Measuring the printable page of the last confirmed Print Setup.
#include "PageSettings.h"

#include <cmath>

#include <QRectF>

namespace platform {

int GetDeviceCaps(const std::optional<PageSettings> &hDC, int index)
{
    if (!hDC || !hDC->layout.isValid())
        return 0;
    const QRectF page = hDC->layout.paintRect(QPageLayout::Millimeter);
    switch (index) {
    case HORZSIZE:
        return int(std::lround(page.width()));
    case VERTSIZE:
        return int(std::lround(page.height()));
    default:
        return 0;
    }
}

} // namespace platform
