/*
 * Checks the two things the panel draws from code: named symbols turned into theme icons, and
 * moving sparkles. The icon tests follow a symbol from its name through the mapping to rendered
 * pixels, and also cover a name that has no mapping. The sparkle tests need no painting:
 * sparkleAt() gives position, opacity and arm for an index, a time and a canvas size, and these
 * are compared with exact formulas and then with their limits over a minute.
 */
#include "panel/SparkleCanvas.h"
#include "panel/SymbolIcons.h"

#include <QGuiApplication>
#include <QImage>
#include <QTest>
#include <QTimeZone>

#include <cmath>

using namespace dixo;

namespace {

// Counts the pixels that are not fully transparent, so a faint edge pixel counts as much as a
// solid one.
int opaquePixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    return count;
}

} // namespace

class PanelDrawingTest : public QObject
{
    Q_OBJECT

private slots:
    // The desktop's theme may lack some of them; the installed Adwaita must have them all.
    void everySymbolExistsInTheInstalledTheme()
    {
        const QString userTheme = QIcon::themeName();
        QIcon::setThemeName(QStringLiteral("Adwaita"));
        const QStringList symbols = SymbolIcons::symbols();
        // Guards the loop below, which would pass without checking anything if the list were
        // empty.
        QVERIFY(symbols.size() >= 16);
        for (const QString &symbol : symbols) {
            const QString name = SymbolIcons::iconName(symbol);
            QVERIFY2(QIcon::hasThemeIcon(name), qPrintable(symbol + QLatin1String(" -> ") + name));
            const QImage image = SymbolIcons::icon(symbol).pixmap(16, 16).toImage();
            // Having a name in the theme does not prove that the icon renders; a blank 16 x 16
            // image is caught here.
            QVERIFY2(opaquePixels(image) > 10, qPrintable(symbol + QLatin1String(" draws nothing")));
        }
        QIcon::setThemeName(userTheme);
    }

    void unknownSymbolHasNoIcon()
    {
        // A symbol without a mapping gives an empty name and a null icon, not a substitute
        // picture.
        QCOMPARE(SymbolIcons::iconName(QStringLiteral("no.such.symbol")), QString());
        QVERIFY(SymbolIcons::icon(QStringLiteral("no.such.symbol")).isNull());
    }

    void symbolsUsedByThePanelAreMapped_data()
    {
        QTest::addColumn<QString>("symbol");
        for (const char *symbol : {"mic", "wand.and.stars", "arrow.uturn.backward", "arrow.uturn.forward",
                                   "stop.circle.fill", "record.circle", "text.cursor", "doc.on.doc",
                                   "text.quote", "terminal.fill", "mic.fill", "text.bubble", "keyboard",
                                   "exclamationmark.triangle", "checkmark.circle.fill", "xmark.circle", "xmark"})
            QTest::newRow(symbol) << QString::fromLatin1(symbol);
    }

    void symbolsUsedByThePanelAreMapped()
    {
        QFETCH(QString, symbol);
        QVERIFY(!SymbolIcons::iconName(symbol).isEmpty());
    }

    void sparkleFormulas_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("t");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<double>("arm");
        // Canvas 200 x 100.
        QTest::newRow("sparkle 0 at t=0") << 0 << 0.0 << 100.0 << 95.0 << 0.3 << 1.5;
        // At index 0 and time 0 the sine terms vanish and only the offsets are tested; a nonzero
        // index and time bring every factor into play.
        const double t = 10.0;
        const int i = 7;
        QTest::newRow("sparkle 7 at t=10")
            << i << t << (std::sin(0.7 * t + 2.5 * i) * 0.45 + 0.5) * 200
            << (std::cos(0.5 * t + 1.9 * i) * 0.45 + 0.5) * 100 << (std::sin(2.5 * t + 3.7 * i) * 0.5 + 0.5) * 0.6
            << std::sin(1.5 * t + 2.1 * i) * 1.5 + 1.5;
    }

    void sparkleFormulas()
    {
        QFETCH(int, index);
        QFETCH(double, t);
        // The sides differ on purpose: sparkle 0 lands at x = 0.5 * 200 = 100 and y = 0.95 * 100 =
        // 95, so mixing up width and height would show.
        const auto s = SparkleCanvas::sparkleAt(index, t, QSizeF(200, 100));
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(double, opacity);
        QFETCH(double, arm);
        // qFuzzyCompare works relative to the size of its operands and is of no use near zero,
        // hence the 1 added to both sides.
        QVERIFY(qFuzzyCompare(s.center.x() + 1, x + 1));
        QVERIFY(qFuzzyCompare(s.center.y() + 1, y + 1));
        QVERIFY(qFuzzyCompare(s.opacity + 1, opacity + 1));
        QVERIFY(qFuzzyCompare(s.arm + 1, arm + 1));
    }

    void referenceDateIsFirstOfJanuary2001Utc()
    {
        // The zone is given explicitly, since midnight in local time would be off by the machine's
        // UTC offset.
        const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
        QCOMPARE(SparkleCanvas::secondsSinceReferenceDate(reference), 0.0);
        QCOMPARE(SparkleCanvas::secondsSinceReferenceDate(reference.addSecs(90)), 90.0);
        // 978307200 s after the Unix epoch.
        QCOMPARE(SparkleCanvas::secondsSinceReferenceDate(QDateTime::fromSecsSinceEpoch(978307201, QTimeZone::utc())),
                 1.0);
    }

    void sparklesStayInTheMiddleOfTheCanvas()
    {
        for (double t = 0; t < 60; t += 0.37) {
            for (int i = 0; i < SparkleCanvas::sparkleCount; ++i) {
                const auto s = SparkleCanvas::sparkleAt(i, t, QSizeF(100, 100));
                // A swing of 0.45 around 0.5 covers 0.05 to 0.95 of each side, which is 5 to 95
                // here; 1e-9 leaves room for rounding.
                QVERIFY(s.center.x() >= 5 - 1e-9 && s.center.x() <= 95 + 1e-9);
                QVERIFY(s.center.y() >= 5 - 1e-9 && s.center.y() <= 95 + 1e-9);
                QVERIFY(s.opacity >= 0 && s.opacity <= 0.6 + 1e-9);
                // The arm is 1.5 * sine + 1.5, so it runs from 0 to 3.
                QVERIFY(s.arm >= 0 && s.arm <= 3 + 1e-9);
            }
        }
    }
};

// Icons and pixmaps need a GUI application object, which the guiless main would not create.
QTEST_MAIN(PanelDrawingTest)
#include "PanelDrawingTest.moc"
