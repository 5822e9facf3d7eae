#pragma once

#include "panel/TranscriptionViewModel.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QtQml/qqmlregistration.h>

class QTextBlock;
class QTextDocument;

namespace dixo {

// Grows the live transcript's text document at its end only. A document lays out again
// the whole paragraph that changes, so a dictation kept in one paragraph would cost more
// with every word: every few lines the paragraph is cut where a line starts, a place where
// the line breaks anyway, so the text looks the same and only the last lines are laid out
// again. A new width lays the lines out anew: then the text is set again (reset) and cut
// the same way.
//
// takeOver() shows the view model's transcript, or the placeholder while it has none; the
// text goes from C++ to the document without passing through the QML engine, where each
// copy of a long transcript would be one more string for its garbage collector.
//
// A long text also makes its item (`item`, the TextEdit) build scene nodes only for the
// lines in view, as the TextEdit itself does for a long text set through its `text`: a
// text grown through the document never trips that, and then every update built the nodes
// of the whole text again, so a long dictation cost more with every word.
class LiveTextAppender : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(QQuickItem *item READ item WRITE setItem NOTIFY itemChanged)
    Q_PROPERTY(dixo::TranscriptionViewModel *source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QString placeholder READ placeholder WRITE setPlaceholder NOTIFY placeholderChanged)
    // The transcript is shown, not the placeholder.
    Q_PROPERTY(bool showsText READ showsText NOTIFY showsTextChanged)

public:
    static constexpr int linesPerParagraph = 6;
    // The TextEdit's own threshold for drawing only what is in view, in characters.
    static constexpr int longTextThreshold = 10000;

    explicit LiveTextAppender(QObject *parent = nullptr) : QObject(parent) {}

    QQuickTextDocument *document() const { return m_document; }
    void setDocument(QQuickTextDocument *document);
    QQuickItem *item() const { return m_item; }
    void setItem(QQuickItem *item);
    TranscriptionViewModel *source() const { return m_source; }
    void setSource(TranscriptionViewModel *source);
    QString placeholder() const { return m_placeholder; }
    void setPlaceholder(const QString &placeholder);
    bool showsText() const { return m_showsText; }

    // Shows the source's transcript as it is now: appended to when it grew at its end, set
    // again otherwise; the placeholder when it has no text.
    Q_INVOKABLE void takeOver();
    // Lays the shown text out anew (a new width).
    Q_INVOKABLE void relayout();

    Q_INVOKABLE void append(const QString &text);
    Q_INVOKABLE void reset(const QString &text);
    // Paragraphs the text is kept in (for tests).
    Q_INVOKABLE int paragraphCount() const;
    // Whether the item draws only the lines in view (for tests).
    Q_INVOKABLE bool drawsOnlyWhatIsInView() const;

signals:
    void documentChanged();
    void itemChanged();
    void sourceChanged();
    void placeholderChanged();
    void showsTextChanged();

private:
    // Cuts `block` where each run of linesPerParagraph lines ends.
    static void cutIntoParagraphs(QTextDocument *document, const QTextBlock &block, bool onlyTheLastLine);
    void followLength();

    QPointer<QQuickTextDocument> m_document;
    QPointer<QQuickItem> m_item;
    QPointer<TranscriptionViewModel> m_source;
    QString m_placeholder;
    QString m_shown;
    bool m_showsText = false;
};

} // namespace dixo
