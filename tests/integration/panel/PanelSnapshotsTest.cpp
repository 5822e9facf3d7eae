#include <QDir>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdlib>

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
        QVERIFY(tool.waitForFinished(60000));
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), 0);

        const QStringList expected{QStringLiteral("panel-recording.png"), QStringLiteral("panel-final-transcription.png"),
                                   QStringLiteral("panel-idle-with-text.png"), QStringLiteral("panel-improving.png"),
                                   QStringLiteral("panel-reveal.png"), QStringLiteral("panel-after-reveal.png")};
        QCOMPARE(QDir(out.path()).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name),
                 [&] { QStringList sorted = expected; sorted.sort(); return sorted; }());
        for (const QString &name : expected) {
            const QImage image(QDir(out.path()).filePath(name));
            QVERIFY2(!image.isNull(), qPrintable(name));
            QCOMPARE(image.size(), QSize(440, 520));
            // Not blank: text, controls and colours make many distinct colours.
            QSet<QRgb> colours;
            for (int y = 0; y < image.height(); y += 2)
                for (int x = 0; x < image.width(); x += 2)
                    colours.insert(image.pixel(x, y));
            QVERIFY2(colours.size() > 100, qPrintable(name));
        }
    }

    // OpenGL (llvmpipe here) and Qt's software renderer draw every situation alike: the
    // glow, the halos and the borders included. Text and curves are antialiased a little
    // differently (glyphs, the edges of the waveform bars); a missing element would change
    // whole areas.
    void sameUnderEveryRenderer()
    {
        const auto render = [](const QTemporaryDir &out, const char *variable, const char *value) {
            QProcess tool;
            tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.remove(QStringLiteral("QT_QUICK_BACKEND"));
            env.remove(QStringLiteral("QSG_RHI_BACKEND"));
            env.insert(QString::fromLatin1(variable), QString::fromLatin1(value));
            // Under the sanitizers: Mesa unloads its driver at exit, so the leak check could
            // not tell the driver's own memory from ours.
            if (env.contains(QStringLiteral("ASAN_OPTIONS")))
                env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
            tool.setProcessEnvironment(env);
            tool.start(QStringLiteral(DIXO_PANEL_SNAPSHOTS), {out.path()});
            return tool.waitForFinished(60000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
        };
        QTemporaryDir opengl;
        QTemporaryDir software;
        QVERIFY(render(opengl, "QSG_RHI_BACKEND", "opengl"));
        QVERIFY(render(software, "QT_QUICK_BACKEND", "software"));
        const QStringList names = QDir(opengl.path()).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
        QCOMPARE(names.size(), 6);
        for (const QString &name : names) {
            const QImage a = QImage(QDir(opengl.path()).filePath(name)).convertToFormat(QImage::Format_RGB32);
            const QImage b = QImage(QDir(software.path()).filePath(name)).convertToFormat(QImage::Format_RGB32);
            QCOMPARE(a.size(), b.size());
            const auto differing = [&](const QRect &area) {
                int count = 0;
                for (int y = area.top(); y <= area.bottom(); ++y) {
                    for (int x = area.left(); x <= area.right(); ++x) {
                        const QRgb p = a.pixel(x, y);
                        const QRgb q = b.pixel(x, y);
                        const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                                std::abs(qBlue(p) - qBlue(q))});
                        count += d > 48 ? 1 : 0;
                    }
                }
                return 100.0 * count / (area.width() * area.height());
            };
            const double whole = differing(a.rect());
            // Around the "Magia" button, where its halo shines.
            const double glow = differing(QRect(70, 420, 150, 65));
            qInfo("%s: %.2f %% of the pixels differ, %.2f %% around the glow", qPrintable(name), whole, glow);
            QVERIFY2(whole < 3.0, qPrintable(name));
            QVERIFY2(glow < 5.0, qPrintable(name));
        }
    }
};

QTEST_GUILESS_MAIN(PanelSnapshotsTest)
#include "PanelSnapshotsTest.moc"
