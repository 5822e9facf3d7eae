#pragma once

#include "dictation/TextInjector.h"

#include <QByteArray>

namespace dixo::TextInjector {

// Readable results in failed comparisons.
inline char *toString(Result result)
{
    return qstrdup(qPrintable(resultText(result)));
}

} // namespace dixo::TextInjector
