/*
 * Turns a number into a listed style, or nullopt when none matches, and a style into its key from
 * the meta-object.
 */
#include "panel/MagicTypes.h"

#include <QMetaEnum>

namespace dixo {

std::optional<MagicStyle> magicStyleFromRawValue(int rawValue)
{
    for (const MagicStyle style : allMagicStyles) {
        if (static_cast<int>(style) == rawValue)
            return style;
    }
    return std::nullopt;
}

QString magicStyleName(MagicStyle style)
{
    return QString::fromLatin1(QMetaEnum::fromType<MagicStyle>().valueToKey(static_cast<int>(style)));
}

} // namespace dixo
