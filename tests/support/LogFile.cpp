/*
 * Reads and deletes the diagnostic log at the path DiagnosticLog reports, treating a file that
 * can't be opened as empty.
 */
#include "support/LogFile.h"

#include "common/DiagnosticLog.h"

#include <QFile>

namespace dixo::test::LogFile {

void clear()
{
    QFile::remove(DiagnosticLog::path());
}

QString contents()
{
    QFile file(DiagnosticLog::path());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QStringList lines()
{
    // "a\nb\n" splits into "a", "b" and an empty piece, which is dropped; an empty log gives no
    // lines.
    QStringList result = contents().split(u'\n');
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

} // namespace dixo::test::LogFile
