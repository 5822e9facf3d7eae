#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>

namespace dixo {

class AuthService;

// The account form of the settings window: its fields, the state of the last sign-in or
// registration attempt and what the buttons do. The view only shows it. Main thread only.
class SettingsViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The settings window makes its view model")
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(bool isLoggedIn READ isLoggedIn NOTIFY isLoggedInChanged)
    Q_PROPERTY(bool isRegisterMode READ isRegisterMode NOTIFY isRegisterModeChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY loginStatusChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY loginStatusChanged)
    Q_PROPERTY(bool statusIsError READ statusIsError NOTIFY loginStatusChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY canSubmitChanged)
    Q_PROPERTY(QString mainButtonTitle READ mainButtonTitle NOTIFY isRegisterModeChanged)
    Q_PROPERTY(QString linkButtonTitle READ linkButtonTitle NOTIFY isRegisterModeChanged)
    Q_PROPERTY(QString footerText READ footerText NOTIFY isRegisterModeChanged)
    Q_PROPERTY(QString accountText READ accountText NOTIFY isLoggedInChanged)

public:
    enum class LoginStatus { idle, loading, success, error };
    Q_ENUM(LoginStatus)

    explicit SettingsViewModel(AuthService &auth, QObject *parent = nullptr);

    // What a sign-in or sign-out tells the dictation controller; unset ones do nothing.
    std::function<void()> reloadProvider;
    std::function<void()> refreshWordStats;

    QString email() const { return m_email; }
    void setEmail(const QString &email);
    QString password() const { return m_password; }
    void setPassword(const QString &password);
    LoginStatus loginStatus() const { return m_loginStatus; }
    // The failure text while the status is `error`.
    QString errorMessage() const { return m_errorMessage; }
    bool isLoggedIn() const { return m_isLoggedIn; }
    bool isRegisterMode() const { return m_isRegisterMode; }

    bool isLoading() const { return m_loginStatus == LoginStatus::loading; }
    // Shown next to the main button: "Conectado", the failure text, or nothing.
    QString statusMessage() const;
    bool statusIsError() const { return m_loginStatus == LoginStatus::error; }
    // A field of spaces counts as filled: the values go to the service as typed.
    bool canSubmit() const { return !m_email.isEmpty() && !m_password.isEmpty() && !isLoading(); }
    QString mainButtonTitle() const;
    QString linkButtonTitle() const;
    QString footerText() const;
    // The signed-in row: the stored address, or "Conectado" when none is stored.
    QString accountText() const;

    // The view came on screen: the account as stored now, the stored address in the field.
    Q_INVOKABLE void appear();
    // The main button: signs in or creates the account with the fields as they are.
    Q_INVOKABLE void submit();
    // The link button: the other mode, no status.
    Q_INVOKABLE void toggleMode();
    Q_INVOKABLE void signOut();
    AuthService &auth() const { return m_auth; }
    // The service ended the session: the form shows again, with `notice` as its status.
    void sessionEnded(const QString &notice);

Q_SIGNALS:
    void emailChanged();
    void passwordChanged();
    void isLoggedInChanged();
    void isRegisterModeChanged();
    void loginStatusChanged();
    void canSubmitChanged();

private:
    QCoro::Task<void> runAttempt(bool registering, QString email, QString password);
    void setLoginStatus(LoginStatus status, const QString &message = {});
    void setLoggedIn(bool loggedIn);

    AuthService &m_auth;
    QString m_email;
    QString m_password;
    LoginStatus m_loginStatus = LoginStatus::idle;
    QString m_errorMessage;
    bool m_isLoggedIn = false;
    bool m_isRegisterMode = false;
};

} // namespace dixo
