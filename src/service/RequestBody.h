#pragma once

#include <QIODevice>

#include <memory>

namespace dixo {

// A request body produced while it is sent, so a large upload is never held in memory. It
// may be sent more than once (a repeat after 401, a redirect): each attempt opens a reader.
class RequestBody
{
public:
    virtual ~RequestBody() = default;

    // The exact number of bytes every reader yields.
    virtual qint64 size() const = 0;
    // A fresh reader, open and at the start. It may be used on another thread than the caller's.
    virtual std::unique_ptr<QIODevice> open() const = 0;
};

} // namespace dixo
