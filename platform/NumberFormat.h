// Number formats of the status bar's texts.
#pragma once

#include <QString>

namespace platform {

// The pattern "###0": the value rounded to a whole number (halves away from zero), decimal
// digits without separators, at least one digit.
QString formatWholeNumber(double value);

} // namespace platform
