#include "panel/LiveTextAppender.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

namespace dixo {

void LiveTextAppender::setDocument(QQuickTextDocument *document)
{
    if (document == m_document)
        return;
    m_document = document;
    emit documentChanged();
}

void LiveTextAppender::append(const QString &text)
{
    QTextDocument *document = m_document ? m_document->textDocument() : nullptr;
    if (!document || text.isEmpty())
        return;
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);

    const QTextBlock last = document->lastBlock();
    // Lays the changed paragraph out now, to know where its lines start.
    static_cast<void>(document->documentLayout()->blockBoundingRect(last));
    const QTextLayout *layout = last.layout();
    if (!layout || layout->lineCount() <= linesPerParagraph)
        return;
    const int lastLineStart = layout->lineAt(layout->lineCount() - 1).textStart();
    if (lastLineStart <= 0)
        return;
    // Only after a space: a line broken inside a word too long for it would join again.
    if (!last.text().at(lastLineStart - 1).isSpace())
        return;
    cursor.setPosition(last.position() + lastLineStart);
    cursor.insertBlock();
}

void LiveTextAppender::reset(const QString &text)
{
    QTextDocument *document = m_document ? m_document->textDocument() : nullptr;
    if (!document)
        return;
    document->setPlainText(text);
}

int LiveTextAppender::paragraphCount() const
{
    QTextDocument *document = m_document ? m_document->textDocument() : nullptr;
    return document ? document->blockCount() : 0;
}

} // namespace dixo
