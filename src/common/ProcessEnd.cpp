/*
 * Flushes the C streams explicitly, because _Exit runs no exit handlers or destructors.
 */
#include "common/ProcessEnd.h"

#include <cstdio>
#include <cstdlib>

namespace dixo {

void endProcessNow(int status)
{
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace dixo
