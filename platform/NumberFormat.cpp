// Number formats.
#include "NumberFormat.h"

#include <cmath>

namespace platform {

QString formatWholeNumber(double value)
{
    // Going through an integer avoids exponents, and -0.4 gives "0", not "-0".
    return QString::number(static_cast<long long>(std::llround(value)));
}

} // namespace platform
