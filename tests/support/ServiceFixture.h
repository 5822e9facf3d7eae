#pragma once

#include "service/AuthService.h"
#include "support/FakeSecureStore.h"
#include "support/LogFile.h"
#include "support/TestService.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace dixo::test {

// A fresh test service, secure store and account session for each test function.
struct ServiceFixture
{
    std::unique_ptr<TestService> service;
    std::unique_ptr<FakeSecureStore> store;
    std::unique_ptr<AuthService> auth;

    void setUp();
    void tearDown();

    // Stores a signed-in session directly, as a previous login would have.
    void signIn(const QString &access = QStringLiteral("access-1"), const QString &refresh = QStringLiteral("refresh-1"),
                const QString &email = QStringLiteral("ana@example.com"),
                const QString &password = QStringLiteral("pw-secret"));

    static QJsonObject bodyObject(const RecordedRequest &request)
    {
        return QJsonDocument::fromJson(request.body).object();
    }
};

} // namespace dixo::test
