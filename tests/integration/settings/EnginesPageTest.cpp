/*
 * Operates the engines tab of the real settings window through its QML items and checks the stored
 * settings, the keyring, the requests that reach the service and the text on the page. One window,
 * keyring and service serve all the tests, so the order of the slots matters: testButtons() needs
 * the engine and the key that pickAnEngineAndStoreItsKey() left behind. Items are found by object
 * name. Setting a property does not emit the signal a user's action would, so the tests invoke
 * that signal themselves.
 */
#include "common/UserDefaults.h"
#include "platform/linux/SecretServiceStore.h"
#include "service/AuthService.h"
#include "settings/EnginesViewModel.h"
#include "settings/SettingsWindowController.h"
#include "support/LogFile.h"
#include "support/OpenAICompatibleEndpoints.h"
#include "support/TestService.h"
#include "PrivateKeyring.h"

#include <QFile>
#include <QJsonArray>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSettings>
#include <QTest>

using namespace dixo;
using namespace dixo::test;

// The "Motores" page on the test's X server, with a gnome-keyring of its own and the
// OpenAI-compatible endpoints of the test service.
class EnginesPageTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PrivateKeyring> m_keyring;
    // These members are declared in the order they are built, so destruction in reverse order
    // agrees with cleanupTestCase().
    std::unique_ptr<SecretServiceStore> m_store;
    std::unique_ptr<AuthService> m_auth;
    std::unique_ptr<TestService> m_service;
    std::unique_ptr<OpenAICompatibleEndpoints> m_api;
    std::unique_ptr<SettingsWindowController> m_controller;
    // A bare object without the permission flags; the tests here do not look at the permission
    // rows.
    QObject m_permissions;
    // Counts the calls of the callback passed in the wiring. It is not reset between tests.
    int m_reloads = 0;

    // Null when no item has that name. click() checks for it; the other callers rely on the name
    // being there.
    QObject *item(const char *name) const
    {
        return m_controller->window()->contentItem()->findChild<QObject *>(QString::fromLatin1(name));
    }
    // Emits the signal instead of sending a mouse event. That would work on a disabled button too,
    // hence the check of "enabled" first. A failed check returns only from here: the test is
    // marked as failed, but its remaining lines still run.
    void click(const char *name) const
    {
        QObject *button = item(name);
        QVERIFY2(button, name);
        QVERIFY(button->property("enabled").toBool());
        QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
    }

    // Called before the window reads its settings and again at the end, so that the tests start
    // from the defaults and leave nothing behind. A setting that a new test writes needs its key
    // in this list.
    static void forgetSettings()
    {
        for (const char *key : {"transcription_engine", "transcription_url", "transcription_model", "improvement_engine",
                                 "improvement_url", "improvement_model", "auto_improve", "language"})
            UserDefaults::remove(QString::fromLatin1(key));
    }

private Q_SLOTS:
    void initTestCase()
    {
        forgetSettings();
        // Comes before the store and the auth service, which are to work on this keyring.
        m_keyring = std::make_unique<PrivateKeyring>(PrivateKeyring::Keyring::Unlocked);
        QVERIFY2(m_keyring->isReady(), qPrintable(m_keyring->error()));
        m_store = std::make_unique<SecretServiceStore>();
        m_auth = std::make_unique<AuthService>(*m_store);
        m_service = std::make_unique<TestService>();
        m_api = std::make_unique<OpenAICompatibleEndpoints>(*m_service);
        // The key the endpoints accept; tests change it to provoke a refusal or to do without a
        // key.
        m_api->expectedKey = "canary-engine-key";
        m_controller = std::make_unique<SettingsWindowController>();
        m_controller->show(SettingsWiring{m_auth.get(), &m_permissions, [this] { ++m_reloads; }, {}});
        QVERIFY(QTest::qWaitForWindowExposed(m_controller->window()));
        // The visible property of an item takes its parents into account, so the checks on it need
        // this tab in front.
        item("settingsTabs")->setProperty("currentIndex", 1);
    }
    // The reverse of the order of construction: the window goes before the services it is wired
    // to, and the keyring goes last.
    void cleanupTestCase()
    {
        m_controller.reset();
        m_api.reset();
        m_service.reset();
        m_auth.reset();
        m_store.reset();
        m_keyring.reset();
        forgetSettings();
    }

    void pickAnEngineAndStoreItsKey()
    {
        EnginesViewModel *engines = m_controller->engines();
        QVERIFY(!item("transcriptionUrl")->property("visible").toBool());   // the default rule needs no address
        // The signal a combo box sends when the user picks an entry. Index 5, the sixth entry, is
        // stored as "custom", so the order of the entries matters here.
        QVERIFY(QMetaObject::invokeMethod(item("transcriptionEngine"), "activated", Q_ARG(int, 5)));
        QCOMPARE(UserDefaults::string(QStringLiteral("transcription_engine")), std::optional<QString>(QStringLiteral("custom")));
        QTRY_VERIFY(item("transcriptionUrl")->property("visible").toBool());
        QVERIFY(m_reloads > 0);

        item("transcriptionUrl")->setProperty("text", m_api->baseUrl());
        // The field hands over its text when editing ends, not when the property is set.
        QVERIFY(QMetaObject::invokeMethod(item("transcriptionUrl"), "editingFinished"));
        QCOMPARE(engines->transcriptionUrl(), m_api->baseUrl());

        QObject *keyField = item("transcriptionKey");
        QCOMPARE(keyField->property("echoMode").toInt(), 2);   // TextInput.Password
        keyField->setProperty("text", QStringLiteral("canary-engine-key"));
        click("transcriptionKeySave");
        QCOMPARE(keyField->property("text").toString(), QString());   // never shown back
        // The field is emptied at once, but the label is waited for because it may follow later.
        QTRY_COMPARE(item("transcriptionKeyState")->property("text").toString(), QStringLiteral("guardada"));

        // In the keyring, and nowhere else.
        SecretServiceStore other;
        // Read through a second store, so the answer comes from the keyring and not from something
        // the page's own store remembers.
        QCOMPARE(other.read(QStringLiteral("dixo_transcription_api_key")),
                 std::optional<QString>(QStringLiteral("canary-engine-key")));
        // The QSettings object serves only to find the path. The file is then searched as raw
        // bytes, which finds the key under whatever name it might have been written.
        QFile conf(QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("dixo"), QStringLiteral("dixo")).fileName());
        QVERIFY(conf.open(QIODevice::ReadOnly));
        QVERIFY(!conf.readAll().contains("canary-engine-key"));
        QVERIFY(!LogFile::contents().contains(QStringLiteral("canary-engine-key")));
    }

    void testButtons()
    {
        click("testTranscription");
        QTRY_COMPARE(item("testTranscriptionResult")->property("text").toString(),
                     QStringLiteral("Funciona: «hola desde el servidor»"));
        // The last upload is the one from the click just made.
        const auto upload = m_service->requests(m_api->transcriptionPath()).last();
        // In a WAV header the format name is followed directly by the first chunk's identifier, so
        // these eight characters show that an audio file was sent.
        QVERIFY(upload.body.contains("WAVEfmt "));   // the generated tone

        // A key the server refuses: the Spanish error, in red.
        m_api->expectedKey = "another-key";
        click("testTranscription");
        // Only the prefix is compared, because the rest is the server's own text.
        QTRY_VERIFY(item("testTranscriptionResult")->property("text").toString().startsWith(QStringLiteral("Error HTTP 401: ")));
        QVERIFY(m_controller->engines()->transcriptionTestFailed());
        m_api->expectedKey = "canary-engine-key";

        // Improvement through a local chat server without a key.
        QVERIFY(QMetaObject::invokeMethod(item("improvementEngine"), "activated", Q_ARG(int, 5)));
        item("improvementUrl")->setProperty("text", m_api->baseUrl());
        QVERIFY(QMetaObject::invokeMethod(item("improvementUrl"), "editingFinished"));
        m_api->expectedKey.clear();
        click("testImprovement");
        QTRY_COMPARE(item("testImprovementResult")->property("text").toString(),
                     QStringLiteral("Funciona: «Hola desde el servidor.»"));
        // The sample text travels as the last of the chat messages.
        QCOMPARE(m_api->chatBodies.last().value(QStringLiteral("messages")).toArray().last().toObject()
                     .value(QStringLiteral("content")).toString(), QStringLiteral("Hola"));

        item("autoImprove")->setProperty("checked", false);
        QVERIFY(QMetaObject::invokeMethod(item("autoImprove"), "toggled"));
        // Stored as the text "false", not as a boolean.
        QCOMPARE(UserDefaults::string(QStringLiteral("auto_improve")), std::optional<QString>(QStringLiteral("false")));
    }

    // A key stored or deleted by `dixo account set-key` shows on the open page once the
    // running program is told.
    void keyStoredElsewhereIsShown()
    {
        // The transcription key stored earlier does not count here: each engine has a key of its
        // own.
        QObject *state = item("improvementKeyState");
        QCOMPARE(state->property("text").toString(), QStringLiteral("sin guardar"));
        SecretServiceStore other;
        // A failing check returns early, and the guard then still deletes the key so that later
        // tests do not find it. It is declared after the store, so it runs while the store still
        // exists.
        const auto forget = qScopeGuard([&other] { other.remove(QStringLiteral("dixo_improvement_api_key")); });
        QVERIFY(other.write(QStringLiteral("dixo_improvement_api_key"), QStringLiteral("canary-elsewhere")));
        m_controller->accountChanged(*m_auth);
        QTRY_COMPARE(state->property("text").toString(), QStringLiteral("guardada"));
        QVERIFY(other.remove(QStringLiteral("dixo_improvement_api_key")));
        m_controller->accountChanged(*m_auth);
        QTRY_COMPARE(state->property("text").toString(), QStringLiteral("sin guardar"));
    }

    // An engine's answer or error is shown as written: markup in it is neither rendered nor
    // fetched.
    void testResultIsPlainText()
    {
        // The engine is set up again, so this test does not depend on what testButtons() left.
        QVERIFY(QMetaObject::invokeMethod(item("improvementEngine"), "activated", Q_ARG(int, 5)));
        item("improvementUrl")->setProperty("text", m_api->baseUrl());
        QVERIFY(QMetaObject::invokeMethod(item("improvementUrl"), "editingFinished"));
        m_api->expectedKey.clear();
        // An address on the test service itself, where any attempt to load an image would be
        // recorded as a request.
        const QString probe = m_service->url().toString() + QStringLiteral("/probe");
        const QString answer = QStringLiteral("<img src=%1/answer.png> <b>negrita</b>").arg(probe);
        const QString error = QStringLiteral("<img src=%1/error.png>mal").arg(probe);
        m_api->chatText = answer;
        QObject *result = item("testImprovementResult");
        click("testImprovement");
        QTRY_COMPARE(result->property("text").toString(), QStringLiteral("Funciona: «%1»").arg(answer));
        QCOMPARE(result->property("textFormat").toInt(), int(Qt::PlainText));
        QVERIFY(!m_controller->window()->grabWindow().isNull());   // laid out, as a rich text would load

        // Queued for the next chat request only, ahead of the endpoint's normal answer.
        m_service->enqueue(m_api->chatPath(), ScriptedAnswer::json(500, error.toUtf8()));
        click("testImprovement");
        QTRY_COMPARE(result->property("text").toString(), QStringLiteral("Error HTTP 500: ") + error);
        QVERIFY(!m_controller->window()->grabWindow().isNull());

        // Where markup is taken as such, the same tag is fetched: once that has happened, the
        // page's own requests would have arrived too.
        auto *resultItem = qobject_cast<QQuickItem *>(result);
        // The page's own engine, so the control loads its image by the same route the page would
        // use.
        QQmlComponent control(qmlEngine(resultItem));
        control.setData(QStringLiteral("import QtQuick\nText { textFormat: Text.RichText; text: '<img src=%1/control.png>' }")
                            .arg(probe).toUtf8(), QUrl());
        std::unique_ptr<QObject> shown(control.create());
        QVERIFY2(shown, qPrintable(control.errorString()));
        // This makes the item part of the window's scene but gives no ownership: the unique_ptr
        // still deletes it when the test ends.
        qobject_cast<QQuickItem *>(shown.get())->setParentItem(resultItem);
        QTRY_COMPARE(m_service->requests(QStringLiteral("/probe/control.png")).size(), 1);
        QCOMPARE(m_service->requests(QStringLiteral("/probe/answer.png")).size(), 0);
        QCOMPARE(m_service->requests(QStringLiteral("/probe/error.png")).size(), 0);
    }
};

QTEST_MAIN(EnginesPageTest)
#include "EnginesPageTest.moc"
