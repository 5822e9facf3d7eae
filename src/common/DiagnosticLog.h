#pragma once

#include <QString>

namespace dixo {

// The product's diagnostic log: one plain file, one whole line per write, no timestamp.
// Developer-only diagnostics use Qt logging categories instead.
class DiagnosticLog
{
public:
    enum class Creation { CreateIfMissing, OnlyIfExists };

    // DIXO_LOG_FILE, or "/tmp/dixo.log".
    static QString path();

    // Appends "[<component>] <message>\n". The file is opened and closed for every line.
    static void append(const QString &component, const QString &message,
                       Creation creation = Creation::CreateIfMissing);

    static bool exists();
};

// A component's own log operation: LogChannel log{QStringLiteral("AuthService")}; log("Logged out");
class LogChannel
{
public:
    explicit LogChannel(QString component) : m_component(std::move(component)) {}

    void operator()(const QString &message) const { DiagnosticLog::append(m_component, message); }
    void ifFileExists(const QString &message) const
    {
        DiagnosticLog::append(m_component, message, DiagnosticLog::Creation::OnlyIfExists);
    }

private:
    QString m_component;
};

} // namespace dixo
