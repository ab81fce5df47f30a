#pragma once

namespace qm::DynEqAveraging
{
// The count of averaged levels stops here so the mean weight 1/count stays well inside float range; the
// dynamics band by band and four bands at a time both stop at it.
inline constexpr int maxCount = 1048576;
} // namespace qm::DynEqAveraging
