#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace dixo {

// A soft coloured halo around a rounded rectangle, drawn once into an image: a change of
// its opacity (the breathing glow) costs no drawing, and it looks the same with every
// scene-graph renderer, the software one included. The item covers the halo's whole
// extent; place it centred on the shape it surrounds (see extent()).
class GlowHalo : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double glowRadius READ glowRadius WRITE setGlowRadius NOTIFY glowRadiusChanged)
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY cornerRadiusChanged)
    Q_PROPERTY(double shapeWidth READ shapeWidth WRITE setShapeWidth NOTIFY shapeWidthChanged)
    Q_PROPERTY(double shapeHeight READ shapeHeight WRITE setShapeHeight NOTIFY shapeHeightChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    // How far the halo reaches beyond the shape on each side.
    Q_PROPERTY(double margin READ margin NOTIFY shapeChanged)

public:
    explicit GlowHalo(QQuickItem *parent = nullptr);

    double glowRadius() const { return m_glowRadius; }
    void setGlowRadius(double radius);
    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double radius);
    double shapeWidth() const { return m_shapeWidth; }
    void setShapeWidth(double width);
    double shapeHeight() const { return m_shapeHeight; }
    void setShapeHeight(double height);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    double margin() const;

    // The halo for a shape of the given size, premultiplied, one pixel per unit.
    static QImage render(QSizeF shape, double glowRadius, double cornerRadius, const QColor &color);

    void paint(QPainter *painter) override;

signals:
    void glowRadiusChanged();
    void cornerRadiusChanged();
    void shapeWidthChanged();
    void shapeHeightChanged();
    void colorChanged();
    void shapeChanged();

private:
    double clampedCornerRadius() const;
    void changed(void (GlowHalo::*signal)());

    double m_glowRadius = 0;
    double m_cornerRadius = 0;
    double m_shapeWidth = 0;
    double m_shapeHeight = 0;
    QColor m_color{Qt::white};
    QImage m_image;
};

} // namespace dixo
