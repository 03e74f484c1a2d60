#pragma once

#include <QString>

// Numbers from the service shown or edited as whole numbers. The service sends doubles; one that
// is not finite or out of range never reaches an integer conversion unchecked.
namespace number_text {

// A count as the cards and pages show it: up to 9999 a whole number with a thousands comma
// ("1,234"), below 9,999,999 thousands rounded half away from zero with "k" ("11k"), from then
// on "9,999k+"; a negative count or one that is not finite shows as "0".
QString countText(double count);

// `value` rounded half away from zero and clamped to [low, high]; `fallback` when not finite
// (infinities clamp to their end).
int toClampedInt(double value, int low, int high, int fallback);

} // namespace number_text
