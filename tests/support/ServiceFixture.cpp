/*
 * Gives each test function its own service, store and session, and clears the saved settings and
 * log that would carry over from an earlier one. The service comes first because its address goes
 * into the environment before the session is created. The session works on the store by reference,
 * so tearDown() destroys them in reverse order.
 */
#include "support/ServiceFixture.h"

#include "common/UserDefaults.h"

namespace dixo::test {

void ServiceFixture::setUp()
{
    service = std::make_unique<TestService>();
    qputenv("DIXO_SERVICE_URL", service->url().toString().toUtf8());
    UserDefaults::remove(AuthService::emailKey);
    for (const QString &key : {AuthService::accessTokenKey, AuthService::refreshTokenKey, AuthService::passwordKey,
                               QStringLiteral("dixo_mistral_api_key")})
        UserDefaults::remove(key);
    store = std::make_unique<FakeSecureStore>();
    auth = std::make_unique<AuthService>(*store);
    LogFile::clear();
}

void ServiceFixture::tearDown()
{
    auth.reset();
    store.reset();
    service.reset();
}

void ServiceFixture::signIn(const QString &access, const QString &refresh, const QString &email,
                            const QString &password)
{
    // A null argument skips its entry, while an empty string is written as a value.
    if (!access.isNull())
        store->write(AuthService::accessTokenKey, access);
    if (!refresh.isNull())
        store->write(AuthService::refreshTokenKey, refresh);
    if (!password.isNull())
        store->write(AuthService::passwordKey, password);
    if (!email.isNull())
        UserDefaults::setString(AuthService::emailKey, email);
    // The session keeps the token it read; this write went around it.
    if (auth)
        auth->reloadSession();
}

} // namespace dixo::test
