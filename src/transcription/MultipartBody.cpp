/*
 * Builds a form body as a list of segments, each either text in memory or an open file, and reads
 * them back as one continuous stream. The add methods append to the list; size and open both work
 * on a copy that ends with the closing delimiter, so the announced length and the bytes sent come
 * from the same layout. File content is fetched only while the reader is being read.
 */
#include "transcription/MultipartBody.h"

#include "common/RegularFile.h"

#include <QUuid>

#include <algorithm>
#include <cstring>

namespace dixo {

namespace {

// Reads the segments in order: text from memory, files by position from their descriptor.
// Random access and unbuffered, so a sender can rewind it for a resend and nothing beyond
// the caller's own read size is held.
class MultipartReader final : public QIODevice
{
public:
    // The total is measured once, here. Unbuffered mode keeps QIODevice from reading ahead of
    // m_offset.
    explicit MultipartReader(std::vector<MultipartBody::Segment> segments) : m_segments(std::move(segments))
    {
        for (const auto &segment : m_segments)
            m_total += segment.size();
        QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_total; }

    bool seek(qint64 position) override
    {
        // The end itself is a valid position; reads from there yield 0 bytes.
        if (position < 0 || position > m_total)
            return false;
        m_offset = position;
        return QIODevice::seek(position);
    }

    bool atEnd() const override { return m_offset >= m_total; }

protected:
    // One call can span several segments. With lengths 100, 1000 and 2, an offset of 90 and
    // maxSize 50, it copies 10 bytes from the first, moves the offset to 100, takes 40 from the
    // second and leaves the third alone. An empty segment never matches the range test.
    qint64 readData(char *data, qint64 maxSize) override
    {
        qint64 done = 0;
        qint64 segmentStart = 0;
        for (const auto &segment : m_segments) {
            const qint64 length = segment.size();
            const qint64 segmentEnd = segmentStart + length;
            if (done < maxSize && m_offset < segmentEnd && m_offset >= segmentStart) {
                const qint64 within = m_offset - segmentStart;
                const qint64 wanted = std::min(maxSize - done, length - within);
                qint64 got = 0;
                if (segment.file) {
                    got = segment.file->readAt(within, data + done, wanted);
                    // A file that shrank since it was measured would break the announced length.
                    if (got != wanted) {
                        setErrorString(QStringLiteral("El archivo %1 cambió mientras se enviaba.").arg(segment.file->path()));
                        return -1;
                    }
                } else {
                    std::memcpy(data + done, segment.bytes.constData() + within, static_cast<size_t>(wanted));
                    got = wanted;
                }
                done += got;
                m_offset += got;
            }
            segmentStart = segmentEnd;
        }
        return done;
    }

    qint64 writeData(const char *, qint64) override { return -1; }

private:
    std::vector<MultipartBody::Segment> m_segments;
    qint64 m_total = 0;
    qint64 m_offset = 0;
};

} // namespace

qint64 MultipartBody::Segment::size() const
{
    return file ? file->size() : bytes.size();
}

QString MultipartBody::makeBoundary()
{
    // 9 characters plus a 36-character UUID make 45, within the 70 that multipart allows for a
    // boundary.
    return QStringLiteral("Boundary-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

void MultipartBody::appendField(QByteArray &body, const QString &name, const QString &value, const QString &boundary)
{
    body += "--" + boundary.toUtf8() + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + name.toUtf8() + "\"\r\n\r\n";
    body += value.toUtf8() + "\r\n";
}

MultipartBody::MultipartBody(QString boundary) : m_boundary(std::move(boundary)) {}

QByteArray MultipartBody::contentType() const
{
    return "multipart/form-data; boundary=" + m_boundary.toUtf8();
}

void MultipartBody::appendText(const QByteArray &text)
{
    // Neighbouring text is merged into one segment, so a run of fields costs a single entry; text
    // after a file starts a new one.
    if (!m_parts.empty() && !m_parts.back().file)
        m_parts.back().bytes += text;
    else
        m_parts.push_back({text, nullptr});
}

void MultipartBody::addField(const QString &name, const QString &value)
{
    QByteArray text;
    appendField(text, name, value, m_boundary);
    appendText(text);
}

void MultipartBody::addFile(const QString &name, const QString &fileName, const QByteArray &mediaType,
                            std::shared_ptr<const RegularFile> file)
{
    appendText("--" + m_boundary.toUtf8() + "\r\n"
               "Content-Disposition: form-data; name=\"" + name.toUtf8() + "\"; filename=\"" + fileName.toUtf8() + "\"\r\n"
               "Content-Type: " + mediaType + "\r\n\r\n");
    m_parts.push_back({{}, std::move(file)});
    // This line break ends the file's content and belongs to the delimiter that follows. Text
    // added next is joined to it.
    appendText("\r\n");
}

void MultipartBody::addRecording(std::shared_ptr<const RegularFile> file)
{
    addFile(QStringLiteral("file"), QStringLiteral("audio.wav"), "audio/wav", std::move(file));
}

std::vector<MultipartBody::Segment> MultipartBody::segments() const
{
    // The copy shares the open files through their pointers. As the closing delimiter goes only
    // into the copy, parts can still be added after a call to size or open.
    std::vector<Segment> all = m_parts;
    all.push_back({"--" + m_boundary.toUtf8() + "--\r\n", nullptr});
    return all;
}

qint64 MultipartBody::size() const
{
    qint64 total = 0;
    for (const auto &segment : segments())
        total += segment.size();
    return total;
}

std::unique_ptr<QIODevice> MultipartBody::open() const
{
    // Each reader has its own segments and offset, and keeps the files alive even if this body is
    // destroyed first.
    return std::make_unique<MultipartReader>(segments());
}

QByteArray MultipartBody::toByteArray() const
{
    auto reader = open();
    QByteArray all = reader->readAll();
    // A failed file read leaves the result short, which is reported as an empty array and not as a
    // partial body.
    return all.size() == size() ? all : QByteArray();
}

} // namespace dixo
