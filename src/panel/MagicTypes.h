#pragma once

#include <QMetaType>
#include <QObject>

#include <array>
#include <optional>

namespace dixo {

// Own meta-object namespace, so other areas may have theirs in dixo.
namespace magic {
Q_NAMESPACE

// The reveal style an improvement asks for. Every style runs the same reveal; the style is
// only remembered.
enum class MagicStyle { typewriter = 0, shimmer = 1, dissolve = 2 };
Q_ENUM_NS(MagicStyle)

// Where the panel is in an improvement.
enum class MagicPhase { idle, improving, animating };
Q_ENUM_NS(MagicPhase)
} // namespace magic

using magic::MagicPhase;
using magic::MagicStyle;

inline constexpr std::array<MagicStyle, 3> allMagicStyles{MagicStyle::typewriter, MagicStyle::shimmer,
                                                          MagicStyle::dissolve};

std::optional<MagicStyle> magicStyleFromRawValue(int rawValue);
// The case name, e.g. "dissolve", as the improvement log line writes it.
QString magicStyleName(MagicStyle style);

} // namespace dixo
