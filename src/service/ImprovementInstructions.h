#pragma once

#include <QString>

namespace dixo::ImprovementInstructions {

// The system message for a mode ("text" or "prompt"; anything else reads as "text") at a
// creativity of 1 (touch as little as possible) to 5 (rewrite freely).
QString forMode(const QString &mode, int creativity);

// The sampling temperature that goes with the creativity.
double temperature(int creativity);

} // namespace dixo::ImprovementInstructions
