#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace dixo {

// Rewrites a dictated text. `mode` is "text" or "prompt"; `creativity` 1–5 says how freely.
// Implementations hold no state between calls; throws dixo::Error subclasses.
class TextImprover
{
public:
    virtual ~TextImprover() = default;
    virtual QCoro::Task<QString> improve(QString text, int creativity, QString mode) = 0;
};

} // namespace dixo
