/*
 * Runs the snapshot tool as a separate process writing into a temporary directory, then checks its
 * exit and the pictures it left. The build has to define DIXO_PANEL_SNAPSHOTS as a string literal
 * naming the executable. The file list is compared before any picture is opened, so a missing
 * picture is reported as such.
 */
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

// The snapshot tool renders every situation of the panel; the pictures go into the README.
class PanelSnapshotsTest : public QObject
{
    Q_OBJECT

private slots:
    void rendersEverySituation()
    {
        QTemporaryDir out;
        QVERIFY(out.isValid());
        QProcess tool;
        tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tool.start(QStringLiteral(DIXO_PANEL_SNAPSHOTS), {out.path()});
        // Also false when the tool could not be started at all.
        QVERIFY(tool.waitForFinished(60000));
        // Checked first because the exit code means nothing after a crash.
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), 0);

        const QStringList expected{QStringLiteral("panel-recording.png"), QStringLiteral("panel-final-transcription.png"),
                                   QStringLiteral("panel-idle-with-text.png"), QStringLiteral("panel-improving.png"),
                                   QStringLiteral("panel-reveal.png"), QStringLiteral("panel-after-reveal.png")};
        // The listing comes sorted by name, so a sorted copy is compared; an extra picture fails
        // as much as a missing one.
        QCOMPARE(QDir(out.path()).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name),
                 [&] { QStringList sorted = expected; sorted.sort(); return sorted; }());
        for (const QString &name : expected) {
            const QImage image(QDir(out.path()).filePath(name));
            QVERIFY2(!image.isNull(), qPrintable(name));
            QCOMPARE(image.size(), QSize(440, 520));
            // Not blank: text, controls and colours make many distinct colours.
            QSet<QRgb> colours;
            // Every second pixel each way gives 220 x 260 = 57200 samples, a quarter of the
            // picture.
            for (int y = 0; y < image.height(); y += 2)
                for (int x = 0; x < image.width(); x += 2)
                    colours.insert(image.pixel(x, y));
            QVERIFY2(colours.size() > 100, qPrintable(name));
        }
    }
};

QTEST_GUILESS_MAIN(PanelSnapshotsTest)
#include "tst_PanelSnapshots.moc"
