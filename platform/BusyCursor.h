// The busy cursor while work that takes longer than a blink runs: opening a large picture, many
// files at once, saving, printing.
#pragma once

#include <QCursor>
#include <QGuiApplication>

namespace platform {

class BusyCursor
{
public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

} // namespace platform
