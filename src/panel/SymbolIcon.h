#pragma once

#include <QColor>
#include <QIcon>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace dixo {

// A symbol drawn in one colour, as a QML item: SymbolIcon { symbol: "mic"; color: "gray" }.
// The theme's symbolic icons are monochrome, so the colour replaces theirs.
class SymbolIcon : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString symbol READ symbol WRITE setSymbol NOTIFY symbolChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(bool valid READ isValid NOTIFY symbolChanged)

public:
    explicit SymbolIcon(QQuickItem *parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    bool isValid() const { return !m_icon.isNull(); }

    void paint(QPainter *painter) override;

signals:
    void symbolChanged();
    void colorChanged();

private:
    QString m_symbol;
    QIcon m_icon;
    QColor m_color{Qt::black};
};

} // namespace dixo
