/*
 * Keeps description() as UTF-8 in m_what, so the pointer from what() outlives the call.
 */
#include "common/Error.h"

namespace dixo {

const char *Error::what() const noexcept
{
    try {
        m_what = description().toUtf8();
    } catch (...) {
        return "dixo::Error";
    }
    return m_what.constData();
}

} // namespace dixo
