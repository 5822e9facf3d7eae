#include "platform/NamedSounds.h"
#include "platform/SoundPlayer.h"

#include <QFileInfo>
#include <QTest>

using namespace dixo;

class TestNamedSounds : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eachNameHasAThemeSound_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : {"Tink", "Pop", "Glass", "Purr"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void eachNameHasAThemeSound()
    {
        QFETCH(QString, name);
        const QString id = soundEventId(name);
        QVERIFY(!id.isEmpty());
        // An id the freedesktop theme does not have would play nothing, silently.
        QVERIFY2(QFileInfo::exists(QStringLiteral("/usr/share/sounds/freedesktop/stereo/%1.oga").arg(id)),
                 qPrintable(id));
    }

    void unknownNamesHaveNone()
    {
        QVERIFY(soundEventId(QStringLiteral("tink")).isEmpty());
        QVERIFY(soundEventId(QString()).isEmpty());
    }

    void playingWithoutASoundServerIsSilent()
    {
        qputenv("PULSE_SERVER", "unix:/nonexistent/dixo-no-sound-server");
        for (const char *name : {"Tink", "Pop", "Glass", "Purr", "Nope"})
            systemSoundPlayer().play(QString::fromLatin1(name));
        // Returning at all is the point; the player's thread is joined at exit.
    }
};

QTEST_GUILESS_MAIN(TestNamedSounds)
#include "NamedSoundsTest.moc"
