// Sizes rounded up to whole steps: the padded rows of a bitmap, pages of memory, a decoder's
// sampling units.
#pragma once

#include <QtGlobal>

namespace pictures {

// value rounded up to the next multiple of step; both positive.
constexpr qint64 roundUp(qint64 value, qint64 step)
{
    return (value + step - 1) / step * step;
}

} // namespace pictures
