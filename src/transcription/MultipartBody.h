#pragma once

#include "service/RequestBody.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace dixo {

class RegularFile;

// A multipart/form-data body of text fields and file parts. Field text is kept in memory;
// a file part is read from its open file while the body is sent, so an upload costs a small
// buffer whatever the file's size. The closing delimiter is added at the end by itself.
class MultipartBody final : public RequestBody
{
public:
    // "Boundary-" followed by a fresh upper-case UUID.
    static QString makeBoundary();

    // One text field as the format writes it, appended to `body`.
    static void appendField(QByteArray &body, const QString &name, const QString &value, const QString &boundary);

    explicit MultipartBody(QString boundary = makeBoundary());

    const QString &boundary() const { return m_boundary; }
    // "multipart/form-data; boundary=" + the boundary, unquoted.
    QByteArray contentType() const;

    void addField(const QString &name, const QString &value);
    // The file's bytes, unchanged, under the given field and file name.
    void addFile(const QString &name, const QString &fileName, const QByteArray &mediaType,
                 std::shared_ptr<const RegularFile> file);
    // The recording as both providers send it: field "file", "audio.wav", "audio/wav".
    void addRecording(std::shared_ptr<const RegularFile> file);

    qint64 size() const override;
    std::unique_ptr<QIODevice> open() const override;

    // The whole body in memory, for small bodies and for checks.
    QByteArray toByteArray() const;

    struct Segment
    {
        QByteArray bytes;                        // used when `file` is null
        std::shared_ptr<const RegularFile> file;
        qint64 size() const;
    };

private:
    std::vector<Segment> segments() const;
    void appendText(const QByteArray &text);

    QString m_boundary;
    std::vector<Segment> m_parts;
};

} // namespace dixo
