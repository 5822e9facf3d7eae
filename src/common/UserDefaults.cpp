#include "common/UserDefaults.h"

#include "common/DiagnosticLog.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>

namespace dixo::UserDefaults {

namespace {

QString settingsPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("dixo/dixo.conf"));
}

// QSettings opens the file with a blocking open: a FIFO or a device there would hang the
// program. Missing is fine (it is created as a regular file); anything but a regular file
// is left alone and the values live in memory for this run.
bool fileUsable()
{
    struct stat st {};
    if (::stat(QFile::encodeName(settingsPath()).constData(), &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

struct MemoryStore
{
    QMutex mutex;
    QHash<QString, QString> values;
    bool warned = false;
};

MemoryStore &memory()
{
    static MemoryStore store;
    return store;
}

bool useMemory()
{
    if (fileUsable())
        return false;
    MemoryStore &store = memory();
    QMutexLocker lock(&store.mutex);
    if (!store.warned) {
        store.warned = true;
        LogChannel{QStringLiteral("UserDefaults")}(QStringLiteral("Settings file is not a regular file, not used: ")
                                                   + settingsPath());
    }
    return true;
}

QSettings open()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("dixo"),
                     QStringLiteral("dixo"));
}

} // namespace

std::optional<QString> string(const QString &key)
{
    if (useMemory()) {
        MemoryStore &store = memory();
        QMutexLocker lock(&store.mutex);
        const auto it = store.values.constFind(key);
        return it == store.values.constEnd() ? std::nullopt : std::optional(*it);
    }
    const QVariant value = open().value(key);
    // Only a stored string counts; a list or a group under the name is not a value.
    if (!value.isValid() || value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

bool setString(const QString &key, const QString &value)
{
    if (useMemory()) {
        MemoryStore &store = memory();
        QMutexLocker lock(&store.mutex);
        store.values.insert(key, value);
        return false;   // kept for this run only
    }
    QSettings settings = open();
    settings.setValue(key, value);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

void remove(const QString &key)
{
    if (useMemory()) {
        MemoryStore &store = memory();
        QMutexLocker lock(&store.mutex);
        store.values.remove(key);
        return;
    }
    QSettings settings = open();
    settings.remove(key);
    settings.sync();
}

} // namespace dixo::UserDefaults
