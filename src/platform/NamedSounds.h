#pragma once

#include <QString>

namespace dixo {

// The freedesktop sound-theme event that plays for one of the program's named sounds;
// empty for an unknown name.
QString soundEventId(const QString &name);

} // namespace dixo
