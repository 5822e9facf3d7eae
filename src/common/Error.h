#pragma once

#include <QString>

#include <exception>

namespace dixo {

// Base of every error the program raises. Asynchronous operations throw these through
// QCoro tasks; callers catch `const Error &` and show or log `description()`.
class Error : public std::exception
{
public:
    virtual QString description() const = 0;
    const char *what() const noexcept override;

private:
    mutable QByteArray m_what;
};

// A failure of the network layer (no connection, time-out, TLS, reset). The description is
// Spanish; `detail` keeps the network layer's own text for the log.
class TransportError : public Error
{
public:
    TransportError(int code, QString message, QString detail = {})
        : m_code(code), m_message(std::move(message)), m_detail(std::move(detail))
    {
    }
    int code() const { return m_code; }
    QString description() const override { return m_message; }
    const QString &detail() const { return m_detail; }

private:
    int m_code;
    QString m_message;
    QString m_detail;
};

// A file that cannot be read or written.
class FileError : public Error
{
public:
    FileError(QString path, QString message) : m_path(std::move(path)), m_message(std::move(message)) {}
    const QString &path() const { return m_path; }
    QString description() const override { return m_message; }

private:
    QString m_path;
    QString m_message;
};

// A setting that cannot be used (an address that is not a valid URL).
class ConfigurationError : public Error
{
public:
    explicit ConfigurationError(QString message) : m_message(std::move(message)) {}
    QString description() const override { return m_message; }

private:
    QString m_message;
};

} // namespace dixo
