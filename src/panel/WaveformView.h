#pragma once

#include "panel/PanelClock.h"
#include "panel/TranscriptionViewModel.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include <unordered_map>
#include <vector>

namespace dixo {

// Bar graph of the recent microphone levels, oldest first: one capsule 4 wide per level,
// 2 apart, max(level × 56, 4) high, centred vertically; teal to cyan while recording, gray
// otherwise. One item drawn in one pass instead of an item per bar: levels arriving faster
// than the clock ticks are taken over on its next tick, a bar whose level changed eases to
// its new height over 0.08 s on the ticks, and the graph is drawn again only on a tick where
// some bar really moved.
class WaveformView : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QList<double> levels READ levels WRITE setLevels NOTIFY levelsChanged)
    Q_PROPERTY(bool isActive READ isActive WRITE setIsActive NOTIFY isActiveChanged)
    // Where the levels come from instead of `levels`: the view model's audioLevels, read on
    // the clock's tick after they changed. A binding to `levels` would hand the engine a new
    // list for every captured buffer, memory that only its garbage collector gives back.
    Q_PROPERTY(dixo::TranscriptionViewModel *source READ source WRITE setSource NOTIFY sourceChanged)
    // The clock that steps the easing; without one a new level shows at once.
    Q_PROPERTY(dixo::PanelClock *clock READ clock WRITE setClock NOTIFY clockChanged)
    Q_PROPERTY(QColor bottomColor READ bottomColor WRITE setBottomColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor topColor READ topColor WRITE setTopColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor idleColor READ idleColor WRITE setIdleColor NOTIFY colorsChanged)
    Q_PROPERTY(int barCount READ barCount NOTIFY barCountChanged)

public:
    static constexpr double barWidth = 4;
    static constexpr double barSpacing = 2;
    static constexpr double maxBarHeight = 56;
    static constexpr double minBarHeight = 4;
    static constexpr double easeMs = 80;

    explicit WaveformView(QQuickItem *parent = nullptr);
    ~WaveformView() override;

    QList<double> levels() const { return m_levels; }
    void setLevels(const QList<double> &levels);
    TranscriptionViewModel *source() const { return m_source; }
    void setSource(TranscriptionViewModel *source);
    bool isActive() const { return m_active; }
    void setIsActive(bool active);
    PanelClock *clock() const { return m_clock; }
    void setClock(PanelClock *clock);
    QColor bottomColor() const { return m_bottomColor; }
    void setBottomColor(const QColor &color);
    QColor topColor() const { return m_topColor; }
    void setTopColor(const QColor &color);
    QColor idleColor() const { return m_idleColor; }
    void setIdleColor(const QColor &color);

    int barCount() const { return static_cast<int>(m_bars.size()); }
    // The height bar `index` is drawn with now.
    Q_INVOKABLE double barHeight(int index) const;
    // How often the graph has been drawn (tests).
    int paintCount() const { return m_paintCount; }

    static double targetHeight(double level);

    void paint(QPainter *painter) override;

signals:
    void levelsChanged();
    void isActiveChanged();
    void clockChanged();
    void sourceChanged();
    void colorsChanged();
    void barCountChanged();

private:
    // A bar's eased move from one height to another, starting at `at` (ms).
    struct Bar
    {
        double from = minBarHeight;
        double to = minBarHeight;
        double at = 0;
        double shown = minBarHeight;
        double heightAt(double now) const;
    };

    // The picture of one bar of the given height, as tall as the item: a frame blits one per
    // bar instead of filling a rounded outline each.
    const QImage &barImage(double height, qreal pixelRatio);
    void forgetBarImages();
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

    void takeOverLevels(double now);
    void step();
    double now() const;

    QList<double> m_levels;
    bool m_levelsPending = false;
    QPointer<TranscriptionViewModel> m_source;
    bool m_sourcePending = false;
    bool m_active = false;
    QPointer<PanelClock> m_clock;
    QColor m_bottomColor{0x30, 0xb0, 0xc7};
    QColor m_topColor{0x32, 0xad, 0xe6};
    QColor m_idleColor{QColor::fromRgbF(0.557f, 0.557f, 0.576f, 0.25f)};
    std::vector<Bar> m_bars;
    bool m_moving = false;
    int m_paintCount = 0;
    std::unordered_map<int, QImage> m_barImages; // by height in quarter pixels
    qreal m_barImagesRatio = 0;
};

} // namespace dixo
