#pragma once

#include <QStringList>

namespace dixo::test {

// The diagnostic log of the running test (DIXO_LOG_FILE).
namespace LogFile {

void clear();
QString contents();
QStringList lines();

} // namespace LogFile

} // namespace dixo::test
