/*
 * Keeps a text document in step with a growing transcript, adding only the new tail where it can.
 * takeOver() compares the source's text with the last text shown and picks the placeholder,
 * append() or reset(); the latter two write to the document, cut long paragraphs and end in
 * followLength(), which sets the item's viewport flag from the document's size. The shown text is
 * remembered separately because the cuts add paragraph breaks, so the document's plain text may
 * differ from the transcript.
 */
#include "panel/LiveTextAppender.h"

#include "panel/TranscriptionViewModel.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <vector>

namespace dixo {

void LiveTextAppender::setDocument(QQuickTextDocument *document)
{
    if (document == m_document)
        return;
    m_document = document;
    emit documentChanged();
}

void LiveTextAppender::setItem(QQuickItem *item)
{
    if (item == m_item)
        return;
    m_item = item;
    emit itemChanged();
    // The new item's flag must match the length the document already has.
    followLength();
}

void LiveTextAppender::setSource(TranscriptionViewModel *source)
{
    if (source == m_source)
        return;
    m_source = source;
    emit sourceChanged();
}

void LiveTextAppender::setPlaceholder(const QString &placeholder)
{
    if (placeholder == m_placeholder)
        return;
    m_placeholder = placeholder;
    emit placeholderChanged();
}

void LiveTextAppender::takeOver()
{
    const QString full = m_source && m_source->hasText() ? m_source->transcriptionText() : QString();
    if (full.isEmpty()) {
        QTextDocument *document = m_document ? m_document->textDocument() : nullptr;
        // Compared with what the document holds, so repeated calls without a transcript write
        // nothing once the placeholder stands there.
        if (document && (m_showsText || document->toPlainText() != m_placeholder)) {
            if (m_item)
                m_item->setProperty("text", m_placeholder);
            else
                document->setPlainText(m_placeholder);
            followLength();
        }
        m_shown.clear();
    } else if (m_showsText && full.size() > m_shown.size() && full.startsWith(m_shown)) {
        // With "one two" shown and "one two three" arriving, sliced(7) passes on just " three".
        append(full.sliced(m_shown.size()));
        m_shown = full;
    } else if (!m_showsText || full != m_shown) {
        // Reached for the first text after the placeholder, and when earlier words were revised or
        // removed.
        reset(full);
        m_shown = full;
    }
    const bool showsText = !full.isEmpty();
    if (showsText != m_showsText) {
        // Changed last, because the branches above need the old value to tell a shown transcript
        // from the placeholder.
        m_showsText = showsText;
        emit showsTextChanged();
    }
}

void LiveTextAppender::relayout()
{
    if (m_showsText)
        reset(m_shown);
}

void LiveTextAppender::cutIntoParagraphs(QTextDocument *document, const QTextBlock &block, bool onlyTheLastLine)
{
    // Lays the paragraph out now, to know where its lines start.
    static_cast<void>(document->documentLayout()->blockBoundingRect(block));
    const QTextLayout *layout = block.layout();
    if (!layout || layout->lineCount() <= linesPerParagraph)
        return;
    const QString text = block.text();
    // Collected before any cut is made, since inserting a block changes the layout being read
    // here.
    std::vector<int> cuts;
    const auto cutBefore = [&](int line) {
        const int start = layout->lineAt(line).textStart();
        // Only after a space: a line broken inside a word too long for it would join again.
        if (start > 0 && text.at(start - 1).isSpace())
            cuts.push_back(start);
    };
    if (onlyTheLastLine) {
        // Growing line by line, a paragraph is cut on reaching its seventh line, which leaves six
        // behind. One that jumps to ten lines gets a single cut, before the tenth.
        cutBefore(layout->lineCount() - 1);
    } else {
        for (int line = linesPerParagraph; line < layout->lineCount(); line += linesPerParagraph)
            cutBefore(line);
    }
    // From the end, so the positions before each cut stay valid.
    QTextCursor cursor(document);
    const int position = block.position();
    for (auto cut = cuts.rbegin(); cut != cuts.rend(); ++cut) {
        cursor.setPosition(position + *cut);
        cursor.insertBlock();
    }
}

void LiveTextAppender::append(const QString &text)
{
    QTextDocument *document = m_document ? m_document->textDocument() : nullptr;
    if (!document || text.isEmpty())
        return;
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    cutIntoParagraphs(document, document->lastBlock(), true);
    followLength();
}

void LiveTextAppender::reset(const QString &text)
{
    QTextDocument *document = m_document ? m_document->textDocument() : nullptr;
    if (!document)
        return;
    document->setPlainText(text);
    // The text's own paragraphs, each cut like a grown one.
    std::vector<QTextBlock> blocks;
    // Gathered first, so the blocks that the cuts add are not visited themselves.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        blocks.push_back(block);
    for (auto block = blocks.rbegin(); block != blocks.rend(); ++block)
        cutIntoParagraphs(document, *block, false);
    followLength();
}

void LiveTextAppender::followLength()
{
    QTextDocument *document = m_document ? m_document->textDocument() : nullptr;
    if (!m_item || !document)
        return;
    // Works both ways: a short text after a long one clears the flag again. A count of exactly
    // 10000 leaves it off.
    const bool longText = document->characterCount() > longTextThreshold;
    if (m_item->flags().testFlag(QQuickItem::ItemObservesViewport) != longText)
        m_item->setFlag(QQuickItem::ItemObservesViewport, longText);
}

int LiveTextAppender::paragraphCount() const
{
    QTextDocument *document = m_document ? m_document->textDocument() : nullptr;
    return document ? document->blockCount() : 0;
}

bool LiveTextAppender::drawsOnlyWhatIsInView() const
{
    return m_item && m_item->flags().testFlag(QQuickItem::ItemObservesViewport);
}

} // namespace dixo
