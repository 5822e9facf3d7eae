#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QtQml/qqmlregistration.h>

namespace dixo {

// Grows the live transcript's text document at its end only. A document lays out again
// the whole paragraph that changes, so a dictation kept in one paragraph would cost more
// with every word: every few lines the paragraph is cut where its last line starts, a place
// where the line breaks anyway, so the text looks the same and only the last lines are laid
// out again. A new width lays the lines out anew: then the text is set again (reset).
class LiveTextAppender : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY documentChanged)

public:
    static constexpr int linesPerParagraph = 6;

    explicit LiveTextAppender(QObject *parent = nullptr) : QObject(parent) {}

    QQuickTextDocument *document() const { return m_document; }
    void setDocument(QQuickTextDocument *document);

    Q_INVOKABLE void append(const QString &text);
    Q_INVOKABLE void reset(const QString &text);
    // Paragraphs the text is kept in (for tests).
    Q_INVOKABLE int paragraphCount() const;

signals:
    void documentChanged();

private:
    QPointer<QQuickTextDocument> m_document;
};

} // namespace dixo
