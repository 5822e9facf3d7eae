/*
 * Holds the account session: it signs in, keeps the tokens and the password in the secure store,
 * and sends requests that carry the access token. signIn() feeds storeSession(), which writes the
 * store and the copy in memory that accessToken() reads under a mutex. authenticatedRequest()
 * answers a 401 with refresh(), which tries the refresh token first and relogin() second, and
 * signs out once both were refused. The word reports and statistics build on
 * authenticatedRequest() and rely on it handing back an answer with a response. The KeychainHelper
 * functions move plain values from the user defaults into the store.
 */
#include "service/AuthService.h"

#include "common/DiagnosticLog.h"
#include "common/Error.h"
#include "common/OutsideText.h"
#include "common/UserDefaults.h"
#include "platform/SecureStore.h"
#include "service/AuthError.h"
#include "service/JsonAnswer.h"
#include "service/ServiceRequest.h"

#include <QStringList>

namespace dixo {

namespace {

const LogChannel authLog{QStringLiteral("AuthService")};

} // namespace

AuthService &AuthService::shared()
{
    // Built on the first call, which therefore also runs the migration in the constructor; a local
    // static is initialised once even when several threads call together.
    static AuthService instance(systemSecureStore());
    return instance;
}

AuthService::AuthService(SecureStore &store) : m_store(store)
{
    migrateStoredSecrets();
}

void AuthService::log(const QString &message) const
{
    authLog(message);
}

void AuthService::migrateStoredSecrets()
{
    // The e-mail address is not in this list because it stays in the user defaults. A failed move
    // leaves the plain value there, so the next construction tries again.
    for (const QString &key : {accessTokenKey, refreshTokenKey, passwordKey}) {
        if (const auto plain = UserDefaults::string(key))
            KeychainHelper::moveToStore(key, *plain, m_store);
    }
}

std::optional<QString> AuthService::accessToken() const
{
    std::lock_guard lock(m_tokenMutex);
    // Tests the outer optional, so a store without a token is also asked just once: the empty
    // inner value is kept as the answer until keepAccessToken() or reloadSession() changes it.
    if (!m_accessToken)
        m_accessToken = m_store.read(accessTokenKey);
    return *m_accessToken;
}

void AuthService::keepAccessToken(std::optional<QString> token)
{
    std::lock_guard lock(m_tokenMutex);
    m_accessToken = std::move(token);
}

void AuthService::reloadSession()
{
    std::lock_guard lock(m_tokenMutex);
    m_accessToken.reset();
}

std::optional<QString> AuthService::savedEmail() const
{
    return UserDefaults::string(emailKey);
}

bool AuthService::storeSession(const QByteArray &body, const QString &email, const QString &password)
{
    const QJsonObject answer = JsonAnswer::object(body);
    const auto access = JsonAnswer::stringMember(answer, QStringLiteral("accessToken"));
    const auto refreshToken = JsonAnswer::stringMember(answer, QStringLiteral("refreshToken"));
    // Both tokens are checked before the first write, so an incomplete answer leaves the earlier
    // session untouched.
    if (!access || !refreshToken)
        return false;
    // A store that can only keep these in memory says so itself; the session still works
    // for this run, and `lastPersistence` tells the caller.
    Persistence kept;
    kept.secretsKept = m_store.write(accessTokenKey, *access);
    // Runs whatever the write returned, so the session works from memory even if the store refused
    // the token.
    keepAccessToken(*access);
    // The write stands left of && so that it runs even after an earlier one failed; the other way
    // round, one failure would skip the rest.
    kept.secretsKept = m_store.write(refreshTokenKey, *refreshToken) && kept.secretsKept;
    kept.emailKept = UserDefaults::setString(emailKey, email);
    kept.secretsKept = m_store.write(passwordKey, password) && kept.secretsKept;
    m_persistence = kept;
    if (!kept.emailKept)
        log(QStringLiteral("The e-mail address could not be saved in the settings file"));
    return true;
}

QCoro::Task<bool> AuthService::signIn(SignIn kind, QString email, QString password, int *statusOut)
{
    const QString path = kind == SignIn::Login ? QStringLiteral("/api/auth/login") : QStringLiteral("/api/auth/register");
    HttpRequest request = serviceJsonPost(
        path, QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}}, kAccountTimeout);
    // An unusable service address is treated like a refused sign-in.
    if (request.url.isEmpty())
        co_return false;

    const HttpAnswer answer = co_await HttpClient::send(std::move(request));
    if (!answer.response)
        co_return false;
    const int status = answer.response->statusCode;
    // Set before any branch below, so relogin() can tell a refused password from a server fault
    // when it gets false.
    if (statusOut)
        *statusOut = status;

    if (kind == SignIn::Login) {
        if (status != 200 || !storeSession(answer.body, email, password))
            co_return false;
        log(QStringLiteral("Login successful for ") + email);
        co_return true;
    }

    if (status == 409)
        throw AuthError::serverError(409, QStringLiteral("Ya existe una cuenta con este email"));
    if (status == 201) {
        if (!storeSession(answer.body, email, password))
            co_return false;
        log(QStringLiteral("Register successful for ") + email);
        co_return true;
    }
    // Here the status is neither 409 nor 201. An error text from the server is put through
    // OutsideText::oneLine before it reaches the exception; without one the caller just gets
    // false.
    if (const auto message = JsonAnswer::stringMember(JsonAnswer::object(answer.body), QStringLiteral("error")))
        throw AuthError::serverError(status, OutsideText::oneLine(*message));
    co_return false;
}

QCoro::Task<bool> AuthService::login(QString email, QString password)
{
    co_return co_await signIn(SignIn::Login, std::move(email), std::move(password));
}

QCoro::Task<bool> AuthService::registerAccount(QString email, QString password)
{
    co_return co_await signIn(SignIn::Register, std::move(email), std::move(password));
}

namespace {

// The service's answer that a credential is no good (not that it could not answer now).
bool isRefusal(int status)
{
    return status == 400 || status == 401 || status == 403;
}

} // namespace

QCoro::Task<bool> AuthService::refresh()
{
    const auto refreshToken = m_store.read(refreshTokenKey);
    if (!refreshToken)
        co_return false;

    HttpRequest request = serviceJsonPost(QStringLiteral("/api/auth/refresh"),
                                          QJsonObject{{QStringLiteral("refreshToken"), *refreshToken}}, kAccountTimeout);
    std::optional<QString> newToken;
    bool refused = false;
    // co_await is not allowed inside a catch handler, so the handler only swallows the error and
    // the re-login waits until after the block.
    try {
        const HttpAnswer answer = co_await HttpClient::send(std::move(request));
        // A 200 without an access token leaves newToken empty and refused false, so it leads to
        // the re-login but cannot end the session.
        if (answer.response && answer.response->statusCode == 200)
            newToken = JsonAnswer::stringMember(JsonAnswer::object(answer.body), QStringLiteral("accessToken"));
        else if (answer.response)
            refused = isRefusal(answer.response->statusCode);
    } catch (const Error &) {
        // A transport failure falls through to the silent re-login.
    }
    if (newToken) {
        m_store.write(accessTokenKey, *newToken);
        keepAccessToken(*newToken);
        log(QStringLiteral("Token refreshed"));
        co_return true;
    }
    log(QStringLiteral("Refresh failed, attempting re-login"));
    // A refresh answered 401 and a login answered 401 end the session; a refresh answered 503 with
    // a login answered 401 does not, because refused is still false.
    const Relogin outcome = co_await relogin();
    if (outcome == Relogin::signedIn)
        co_return true;
    // Kept tokens the service has refused twice would only make every request fail.
    if (refused && outcome == Relogin::refused)
        endRejectedSession();
    co_return false;
}

QCoro::Task<AuthService::Relogin> AuthService::relogin()
{
    const auto email = savedEmail();
    const auto password = m_store.read(passwordKey);
    // With no saved credentials there is nothing left to try, which counts as a refusal: a refused
    // refresh token then ends the session by itself.
    if (!email || !password)
        co_return Relogin::refused;
    int status = 0;
    try {
        if (co_await signIn(SignIn::Login, *email, *password, &status))
            co_return Relogin::signedIn;
    } catch (const Error &) {
        co_return Relogin::unreachable;
    }
    // The status stays 0 when no response came, and is 200 when the answer lacked a token; both
    // count as unreachable, as a 500 does.
    co_return isRefusal(status) ? Relogin::refused : Relogin::unreachable;
}

void AuthService::endRejectedSession()
{
    log(QStringLiteral("The service refused the session and the stored credentials; signing out"));
    logout();
    if (onSessionEnded)
        onSessionEnded();
}

bool AuthService::logout()
{
    // Each removal is tried, whatever the one before it did. Only a store that answered and
    // kept the item counts as a failure: with no credential store at all nothing outlives
    // the memory copy, which the removal dropped.
    const auto removed = [this](const QString &key) {
        return m_store.remove(key) || m_store.condition() == SecureStore::Condition::unreachable;
    };
    const bool password = removed(passwordKey);
    const bool refreshToken = removed(refreshTokenKey);
    const bool access = removed(accessTokenKey);
    // Whatever the store kept is the truth from now on; a token it could not remove is
    // still the session.
    if (access)
        reloadSession();
    if (password && refreshToken && access) {
        log(QStringLiteral("Logged out"));
        return true;
    }
    QStringList kept;
    if (!access)
        kept << QStringLiteral("the access token");
    if (!refreshToken)
        kept << QStringLiteral("the refresh token");
    if (!password)
        kept << QStringLiteral("the password");
    log(QStringLiteral("Logout incomplete: the secure store kept ") + kept.join(QStringLiteral(", ")));
    return false;
}

QCoro::Task<HttpAnswer> AuthService::authenticatedRequest(HttpRequest request)
{
    HttpRequest first = request;
    // The token replaces an Authorization header the caller set; without a token such a header is
    // dropped, so the request goes out anonymous.
    if (const auto token = accessToken())
        first.setHeader("Authorization", "Bearer " + token->toUtf8());
    else
        first.headers.removeIf([](const auto &h) { return h.first.compare("Authorization", Qt::CaseInsensitive) == 0; });

    HttpAnswer answer = co_await HttpClient::send(std::move(first));
    if (!answer.response)
        throw AuthError::invalidResponse();
    if (answer.response->statusCode != 401)
        co_return answer;

    const bool renewed = co_await refresh();
    // Read again, since refresh() or the re-login inside it may have replaced the token.
    const auto token = accessToken();
    // If the renewal fails, the caller gets the first 401 as an ordinary answer, not an exception.
    if (!renewed || !token)
        co_return answer;

    HttpRequest second = std::move(request);
    second.setHeader("Authorization", "Bearer " + token->toUtf8());
    // The second answer is returned whatever its status, so another 401 cannot start a loop.
    HttpAnswer repeated = co_await HttpClient::send(std::move(second));
    if (!repeated.response)
        throw AuthError::invalidResponse();
    co_return repeated;
}

QCoro::Task<void> AuthService::reportWords(qint64 count)
{
    if (count < 1 || !accessToken())
        co_return;
    HttpRequest request = serviceJsonPost(QStringLiteral("/api/words"),
                                          QJsonObject{{QStringLiteral("wordCount"), count}}, kAccountTimeout);
    QString failure;
    try {
        const HttpAnswer answer = co_await authenticatedRequest(std::move(request));
        // The response needs no check: authenticatedRequest() throws when there is none.
        const int status = answer.response->statusCode;
        if (status < 200 || status > 299)
            failure = QStringLiteral("HTTP %1").arg(status);
    } catch (const Error &error) {
        failure = error.description();
    }
    // The report is best effort; the log says what became of it.
    if (failure.isEmpty())
        log(QStringLiteral("Reported %1 words").arg(count));
    else
        log(QStringLiteral("Reporting %1 words failed: %2").arg(count).arg(failure));
}

QCoro::Task<WordStats> AuthService::fetchWordStats()
{
    if (!accessToken())
        co_return WordStats{};
    try {
        co_return co_await loadWordStats();
    } catch (const Error &) {
        co_return WordStats{};
    }
}

QCoro::Task<WordStats> AuthService::loadWordStats()
{
    if (!accessToken())
        throw AuthError::notLoggedIn();
    HttpRequest request = serviceRequest(QStringLiteral("/api/words/stats"), "GET", kAccountTimeout);
    const HttpAnswer answer = co_await authenticatedRequest(std::move(request));
    const int status = answer.response->statusCode;
    // A 401 arrives here only after the renewal failed or the repeated request was refused as
    // well.
    if (status == 401)
        throw AuthError::serverError(status, QStringLiteral("la sesión ya no es válida"));
    if (status != 200)
        throw AuthError::serverError(status, QStringLiteral("no se pudieron leer las estadísticas"));
    const QJsonObject object = JsonAnswer::object(answer.body);
    const auto total = JsonAnswer::integerMember(object, QStringLiteral("total"));
    const auto week = JsonAnswer::integerMember(object, QStringLiteral("week"));
    // Counts no account can have are a broken answer, not statistics to show.
    constexpr qint64 kMostWords = 1'000'000'000;
    // A total of 120 with a week of 30 passes, a total of 30 with a week of 120 does not. The cap
    // is tested on total alone because week may not exceed it.
    if (!total || !week || *total < 0 || *week < 0 || *week > *total || *total > kMostWords)
        throw AuthError::invalidResponse();
    co_return WordStats{*total, *week};
}

namespace KeychainHelper {

bool moveToStore(const QString &name, const QString &value, SecureStore &store)
{
    if (!store.write(name, value))
        return false;
    const auto readBack = store.read(name);
    if (!readBack || *readBack != value) {
        // A copy that does not read back unchanged must not shadow the plain value, which
        // readers would otherwise never reach again.
        if (readBack)
            store.remove(name);
        return false;
    }
    UserDefaults::remove(name);
    return true;
}

std::optional<QString> load(const QString &key, SecureStore &store)
{
    const QString name = QStringLiteral("dixo_") + key;
    if (auto stored = store.read(name))
        return stored;
    if (auto plain = UserDefaults::string(name)) {
        // The result is ignored: when the move fails, the plain value is still returned and the
        // next load tries again.
        moveToStore(name, *plain, store);
        return plain;
    }
    return std::nullopt;
}

std::optional<QString> load(const QString &key)
{
    return load(key, systemSecureStore());
}

} // namespace KeychainHelper

} // namespace dixo
