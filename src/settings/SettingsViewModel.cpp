#include "settings/SettingsViewModel.h"

#include "common/Error.h"
#include "service/AuthService.h"

#include <QPointer>

namespace dixo {

SettingsViewModel::SettingsViewModel(AuthService &auth, QObject *parent) : QObject(parent), m_auth(auth) {}

void SettingsViewModel::setEmail(const QString &email)
{
    if (email == m_email)
        return;
    const bool couldSubmit = canSubmit();
    m_email = email;
    emit emailChanged();
    if (canSubmit() != couldSubmit)
        emit canSubmitChanged();
}

void SettingsViewModel::setPassword(const QString &password)
{
    if (password == m_password)
        return;
    const bool couldSubmit = canSubmit();
    m_password = password;
    emit passwordChanged();
    if (canSubmit() != couldSubmit)
        emit canSubmitChanged();
}

QString SettingsViewModel::statusMessage() const
{
    switch (m_loginStatus) {
    case LoginStatus::success:
        return QStringLiteral("Conectado");
    case LoginStatus::error:
        return m_errorMessage;
    case LoginStatus::idle:
    case LoginStatus::loading:
        break;
    }
    return {};
}

QString SettingsViewModel::mainButtonTitle() const
{
    return m_isRegisterMode ? QStringLiteral("Crear cuenta") : QStringLiteral("Iniciar sesión");
}

QString SettingsViewModel::linkButtonTitle() const
{
    return m_isRegisterMode ? QStringLiteral("Ya tengo cuenta") : QStringLiteral("Crear cuenta");
}

QString SettingsViewModel::footerText() const
{
    return m_isRegisterMode ? QStringLiteral("Crea una cuenta para usar el dictado a través del servidor.")
                            : QStringLiteral("Inicia sesión para usar el dictado a través del servidor.");
}

QString SettingsViewModel::accountText() const
{
    return m_auth.savedEmail().value_or(QStringLiteral("Conectado"));
}

void SettingsViewModel::appear()
{
    setLoggedIn(m_auth.accessToken().has_value());
    setEmail(m_auth.savedEmail().value_or(QString()));
}

void SettingsViewModel::submit()
{
    if (!canSubmit())
        return;
    setLoginStatus(LoginStatus::loading);
    runAttempt(m_isRegisterMode, m_email, m_password);
}

QCoro::Task<void> SettingsViewModel::runAttempt(bool registering, QString email, QString password)
{
    QPointer<SettingsViewModel> self(this);
    bool accepted = false;
    bool raised = false;
    QString failure;
    try {
        accepted = registering ? co_await m_auth.registerAccount(email, password)
                               : co_await m_auth.login(email, password);
    } catch (const Error &error) {
        raised = true;
        failure = error.description();
    }
    // The window lives as long as the process, but a test may drop its model earlier.
    if (!self)
        co_return;
    if (raised) {
        setLoginStatus(LoginStatus::error, failure);
        co_return;
    }
    if (!accepted) {
        // The mode as it is now: the link button stays usable during the attempt.
        setLoginStatus(LoginStatus::error, m_isRegisterMode ? QStringLiteral("No se pudo crear la cuenta")
                                                            : QStringLiteral("Email o contraseña incorrectos"));
        co_return;
    }
    setLoginStatus(LoginStatus::success);
    setLoggedIn(true);
    if (reloadProvider)
        reloadProvider();
    if (refreshWordStats)
        refreshWordStats();
}

void SettingsViewModel::toggleMode()
{
    m_isRegisterMode = !m_isRegisterMode;
    emit isRegisterModeChanged();
    // An attempt under way keeps its progress: clearing it would enable the main button
    // and let a second attempt overlap the first. Its answer then reads the new mode.
    if (!isLoading())
        setLoginStatus(LoginStatus::idle);
}

void SettingsViewModel::signOut()
{
    if (!m_auth.logout()) {
        // The keyring kept the session: still signed in, and said why.
        setLoggedIn(m_auth.accessToken().has_value());
        setLoginStatus(LoginStatus::error, QStringLiteral("No se pudo cerrar la sesión: el llavero está bloqueado. "
                                                          "Desbloquéalo e inténtalo de nuevo."));
        if (reloadProvider)
            reloadProvider();
        return;
    }
    setLoggedIn(false);
    setLoginStatus(LoginStatus::idle);
    if (reloadProvider)
        reloadProvider();
}

void SettingsViewModel::sessionEnded(const QString &notice)
{
    // The form again, with the stored address, and the reason next to the main button.
    appear();
    setLoginStatus(LoginStatus::error, notice);
}

void SettingsViewModel::setLoginStatus(LoginStatus status, const QString &message)
{
    if (status == m_loginStatus && message == m_errorMessage)
        return;
    const bool couldSubmit = canSubmit();
    m_loginStatus = status;
    m_errorMessage = status == LoginStatus::error ? message : QString();
    emit loginStatusChanged();
    if (canSubmit() != couldSubmit)
        emit canSubmitChanged();
}

void SettingsViewModel::setLoggedIn(bool loggedIn)
{
    // Also announced when unchanged: the signed-in row reads the stored address afresh.
    m_isLoggedIn = loggedIn;
    emit isLoggedInChanged();
}

} // namespace dixo
