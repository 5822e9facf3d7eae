#pragma once

#include "service/HttpClient.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <mutex>
#include <optional>

namespace dixo {

class SecureStore;

struct WordStats
{
    qint64 total = 0;
    qint64 week = 0;
    friend bool operator==(const WordStats &, const WordStats &) = default;
};

// The account session with the Dixo service. The user counts as signed in exactly when an
// access token is stored. The token is read from the store once and then kept in memory
// (a keyring read costs a D-Bus round trip); this object's own writes keep it current.
class AuthService
{
public:
    static inline const QString accessTokenKey = QStringLiteral("dixo_access_token");
    static inline const QString refreshTokenKey = QStringLiteral("dixo_refresh_token");
    static inline const QString emailKey = QStringLiteral("dixo_email");
    static inline const QString passwordKey = QStringLiteral("dixo_password");

    // The process-wide session on the system's secure store.
    static AuthService &shared();

    // Moves secrets that older installations left in the user defaults into `store`.
    explicit AuthService(SecureStore &store);

    AuthService(const AuthService &) = delete;
    AuthService &operator=(const AuthService &) = delete;

    // Throw TransportError when the request cannot be sent; `registerAccount` also throws
    // AuthError::serverError.
    QCoro::Task<bool> login(QString email, QString password);
    QCoro::Task<bool> registerAccount(QString email, QString password);
    // Never throws. Falls back to signing in again with the stored credentials. When the
    // service refuses both (not when it cannot be reached), the session is over: it signs
    // out (keeping the e-mail address) and calls `onSessionEnded`.
    QCoro::Task<bool> refresh();
    // Removes the tokens and the password, keeping the e-mail address. False when the store
    // kept one of them (a locked keyring: its `condition` is `locked`); a token that stays
    // still counts as signed in.
    bool logout();

    // Called (on the thread that ran `refresh`) after the service ended the session.
    std::function<void()> onSessionEnded;

    // How the last successful sign-in was kept: the secrets in the credential store (or in
    // memory for this run only) and the e-mail address in the user defaults.
    struct Persistence
    {
        bool secretsKept = true;
        bool emailKept = true;
    };
    Persistence lastPersistence() const { return m_persistence; }

    std::optional<QString> accessToken() const;
    // Forgets the token kept in memory, so the next read asks the store (after another
    // process signed in or out).
    void reloadSession();
    std::optional<QString> savedEmail() const;

    // Sends `request` with the bearer token; after a 401, renews once and repeats once.
    // Throws TransportError unchanged, AuthError::invalidResponse for a non-HTTP answer.
    QCoro::Task<HttpAnswer> authenticatedRequest(HttpRequest request);
    // Never throws.
    QCoro::Task<void> reportWords(qint64 count);
    // Never throws; (0, 0) when the statistics cannot be had.
    QCoro::Task<WordStats> fetchWordStats();
    // The same exchange, but a failure throws with its reason (Spanish): transport errors,
    // AuthError for a refused or invalid answer, and for counts that cannot be true.
    QCoro::Task<WordStats> loadWordStats();

    SecureStore &store() const { return m_store; }

private:
    enum class SignIn { Login, Register };

    enum class Relogin { signedIn, refused, unreachable };
    QCoro::Task<Relogin> relogin();
    // `status` receives the answer's HTTP status (0 without one).
    QCoro::Task<bool> signIn(SignIn kind, QString email, QString password, int *status = nullptr);
    void endRejectedSession();
    bool storeSession(const QByteArray &body, const QString &email, const QString &password);
    void migrateStoredSecrets();
    void log(const QString &message) const;
    void keepAccessToken(std::optional<QString> token);

    SecureStore &m_store;
    mutable std::mutex m_tokenMutex;
    // Outer empty: not read yet.
    mutable std::optional<std::optional<QString>> m_accessToken;
    Persistence m_persistence;
};

// Loads one secret setting ("dixo_" + key), moving a plain value left in the user defaults
// into the secure store on the way.
namespace KeychainHelper {

std::optional<QString> load(const QString &key);
std::optional<QString> load(const QString &key, SecureStore &store);

// Copies a plain value into the store and removes it from the user defaults only after
// reading it back unchanged; on any failure the plain value stays where it was.
bool moveToStore(const QString &name, const QString &value, SecureStore &store);

} // namespace KeychainHelper

} // namespace dixo
