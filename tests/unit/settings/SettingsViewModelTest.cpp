/*
 * Checks the sign-in and registration form behind the settings window, without any window. Form
 * joins a SettingsViewModel to a scripted service and records which callbacks the model makes. A
 * test scripts the answer for a path, fills the fields, calls submit() and then settle(), since
 * the answer arrives later through the event loop. After that it compares the status, the texts,
 * the requests the service received and the recorded calls. Setting the script has to come before
 * submit(), and results read before settle() describe an attempt still under way.
 */
#include "common/UserDefaults.h"
#include "settings/SettingsViewModel.h"
#include "support/Json.h"
#include "support/ServiceFixture.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace dixo;
using namespace dixo::test;
using namespace std::chrono_literals;
using Status = SettingsViewModel::LoginStatus;

namespace {

// A complete answer: sign-in needs both tokens, as the row without a refresh token shows.
const QByteArray kTokens = J("{'accessToken':'access-new','refreshToken':'refresh-new'}");
const QString kLoginPath = QStringLiteral("/api/auth/login");
const QString kRegisterPath = QStringLiteral("/api/auth/register");

// A view model on a fresh service and account, recording what it tells the controller.
struct Form
{
    ServiceFixture f;
    std::unique_ptr<SettingsViewModel> model;
    QStringList told;

    // The service must be set up first, because the model keeps working with its auth object. The
    // callbacks hold a pointer to this Form, so it has to stay where it was built.
    Form()
    {
        f.setUp();
        model = std::make_unique<SettingsViewModel>(*f.auth);
        model->reloadProvider = [this] { told << QStringLiteral("reloadProvider"); };
        model->refreshWordStats = [this] { told << QStringLiteral("refreshWordStats"); };
    }
    ~Form()
    {
        // The model goes before the fixture it uses, and while the list its callbacks write to
        // still exists.
        model.reset();
        f.tearDown();
    }

    void fill(const QString &email, const QString &password)
    {
        model->setEmail(email);
        model->setPassword(password);
    }
    // Runs the event loop until the attempt ends. It returns false after ten seconds, so a test
    // has to check the result or it would go on with an unfinished attempt.
    bool settle() { return QTest::qWaitFor([this] { return !model->isLoading(); }, 10000); }
};

} // namespace

class SettingsViewModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void mainButtonEnablement_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("both empty") << QString() << QString() << false;
        QTest::newRow("no password") << QStringLiteral("ana@example.com") << QString() << false;
        QTest::newRow("no email") << QString() << QStringLiteral("x") << false;
        QTest::newRow("one character each") << QStringLiteral("a") << QStringLiteral("x") << true;
        // Spaces are content: the values go to the service as typed.
        QTest::newRow("spaces only") << QStringLiteral(" ") << QStringLiteral("  ") << true;
    }
    void mainButtonEnablement()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        Form form;
        form.fill(email, password);
        // QTEST compares with the named column of the current row, so that column needs no QFETCH.
        QTEST(form.model->canSubmit(), "enabled");
    }

    void attemptInProgressDisablesTheMainButton()
    {
        Form form;
        ScriptedAnswer slow = ScriptedAnswer::json(401, {});
        // The delay keeps the attempt open long enough to look at the loading state.
        slow.delay = 300ms;
        form.f.service->setDefault(kLoginPath, slow);
        form.fill(QStringLiteral("ana@example.com"), QStringLiteral("pw"));
        // Created after the fields are filled, so that the change from empty to filled is not
        // counted.
        QSignalSpy enablement(form.model.get(), &SettingsViewModel::canSubmitChanged);

        form.model->submit();
        QCOMPARE(form.model->loginStatus(), Status::loading);
        QVERIFY(!form.model->canSubmit());
        // One signal as the button becomes disabled and, further down, a second one as it becomes
        // enabled again. The repeated submit() in between adds none.
        QCOMPARE(enablement.size(), 1);
        form.model->submit();   // a click that cannot happen: still one attempt
        QVERIFY(form.settle());
        QCOMPARE(form.f.service->requests(kLoginPath).size(), 1);
        // A refused attempt leaves the fields filled, so the user can try again at once.
        QVERIFY(form.model->canSubmit());
        QCOMPARE(enablement.size(), 2);
    }

    void attemptOutcomes_data()
    {
        QTest::addColumn<bool>("registering");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Status>("outcome");
        QTest::addColumn<QString>("message");

        const QString wrong = QStringLiteral("Email o contraseña incorrectos");
        const QString notCreated = QStringLiteral("No se pudo crear la cuenta");
        QTest::newRow("sign-in accepted") << false << 200 << kTokens << Status::success << QStringLiteral("Conectado");
        QTest::newRow("sign-in refused") << false << 401 << QByteArray() << Status::error << wrong;
        // The service's own message is not read on sign-in.
        QTest::newRow("sign-in 500 with a message")
            << false << 500 << J("{'error':'Base de datos caída'}") << Status::error << wrong;
        // Status 200 is not enough: an answer lacking one of the tokens is treated like a refusal.
        QTest::newRow("sign-in without a refresh token")
            << false << 200 << J("{'accessToken':'a'}") << Status::error << wrong;
        QTest::newRow("account created") << true << 201 << kTokens << Status::success << QStringLiteral("Conectado");
        // For 409 the text is fixed, and the service's own \"duplicate\" is not shown. The row for
        // status 500 below does show the service's message, after the code.
        QTest::newRow("address taken") << true << 409 << J("{'error':'duplicate'}") << Status::error
                                       << QStringLiteral("Error del servidor 409: Ya existe una cuenta con este email");
        QTest::newRow("registration refused with a message")
            << true << 500 << J("{'error':'Base de datos caída'}") << Status::error
            << QStringLiteral("Error del servidor 500: Base de datos caída");
        // Without a message in the answer, the general text appears and the status code is left
        // out.
        QTest::newRow("registration refused silently") << true << 400 << QByteArray() << Status::error << notCreated;
    }
    void attemptOutcomes()
    {
        QFETCH(bool, registering);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(Status, outcome);
        QFETCH(QString, message);
        Form form;
        const QString path = registering ? kRegisterPath : kLoginPath;
        form.f.service->setDefault(path, ScriptedAnswer::json(status, body));
        // The form starts in sign-in mode, so one switch is enough to register.
        if (registering)
            form.model->toggleMode();
        QCOMPARE(form.model->mainButtonTitle(), registering ? QStringLiteral("Crear cuenta") : QStringLiteral("Iniciar sesión"));
        // Untrimmed: what was typed is what is sent.
        form.fill(QStringLiteral(" ana@example.com"), QStringLiteral("pw with spaces "));

        form.model->submit();
        QVERIFY(form.settle());

        QCOMPARE(form.model->loginStatus(), outcome);
        QCOMPARE(form.model->statusMessage(), message);
        QCOMPARE(form.model->statusIsError(), outcome == Status::error);
        const auto requests = form.f.service->requests(path);
        // Looked up by path, so this also shows that the attempt went to the address belonging to
        // the mode.
        QCOMPARE(requests.size(), 1);
        const QJsonObject sent = ServiceFixture::bodyObject(requests[0]);
        QCOMPARE(sent.value(QStringLiteral("email")).toString(), QStringLiteral(" ana@example.com"));
        QCOMPARE(sent.value(QStringLiteral("password")).toString(), QStringLiteral("pw with spaces "));

        const bool accepted = outcome == Status::success;
        QCOMPARE(form.model->isLoggedIn(), accepted);
        // The order counts: the provider is reloaded first, then the word statistics. A failed
        // attempt calls neither.
        const QStringList expectedCalls = accepted ? QStringList{QStringLiteral("reloadProvider"),
                                                                 QStringLiteral("refreshWordStats")}
                                                   : QStringList();
        QCOMPARE(form.told, expectedCalls);
        // Neither outcome clears the fields.
        QCOMPARE(form.model->email(), QStringLiteral(" ana@example.com"));
        QCOMPARE(form.model->password(), QStringLiteral("pw with spaces "));
        // The account row shows the address exactly as typed, with its leading space.
        if (accepted)
            QCOMPARE(form.model->accountText(), QStringLiteral(" ana@example.com"));
    }

    void networkFailureShowsThePlatformText()
    {
        Form form;
        // The connection closes with no HTTP answer, so there is no status code to turn into a
        // message.
        form.f.service->setDefault(kLoginPath, ScriptedAnswer::with(ScriptedAnswer::Behaviour::CloseWithoutAnswer));
        form.fill(QStringLiteral("ana@example.com"), QStringLiteral("pw"));
        form.model->submit();
        QVERIFY(form.settle());
        QCOMPARE(form.model->loginStatus(), Status::error);
        // The wording comes from the platform and may vary, so the test requires just some text
        // that differs from the one for wrong credentials.
        QVERIFY(!form.model->statusMessage().isEmpty());
        QVERIFY(form.model->statusMessage() != QStringLiteral("Email o contraseña incorrectos"));
        QVERIFY(form.told.isEmpty());
        QVERIFY(!form.model->isLoggedIn());
    }

    // The answer reads the mode as it is when it arrives; the operation was chosen before.
    void switchingModeDuringAnAttempt()
    {
        Form form;
        ScriptedAnswer slow = ScriptedAnswer::json(400, {});
        slow.delay = 300ms;
        form.f.service->setDefault(kRegisterPath, slow);
        form.model->toggleMode();
        form.fill(QStringLiteral("ana@example.com"), QStringLiteral("pw"));
        form.model->submit();
        // Switches back to sign-in while the registration request is still waiting for its answer.
        form.model->toggleMode();
        QCOMPARE(form.model->isRegisterMode(), false);
        // Still under way, so the main button stays disabled.
        QCOMPARE(form.model->loginStatus(), Status::loading);
        QVERIFY(!form.model->canSubmit());
        QVERIFY(form.settle());
        // A 400 without a message would read \"No se pudo crear la cuenta\" in register mode. The
        // sign-in text appears because the mode had changed before the answer came.
        QCOMPARE(form.model->statusMessage(), QStringLiteral("Email o contraseña incorrectos"));
        // The switch neither repeats the request nor redirects it: one registration was sent and
        // no sign-in.
        QCOMPARE(form.f.service->requests(kRegisterPath).size(), 1);
        QCOMPARE(form.f.service->requests(kLoginPath).size(), 0);
    }

    void switchingModeClearsAFailureAndKeepsTheFields()
    {
        Form form;
        form.f.service->setDefault(kLoginPath, ScriptedAnswer::json(401, {}));
        form.fill(QStringLiteral("ana@example.com"), QStringLiteral("pw"));
        form.model->submit();
        QVERIFY(form.settle());
        QCOMPARE(form.model->loginStatus(), Status::error);

        form.model->toggleMode();
        // Switching removes the old failure, which belonged to the other operation; it would be
        // misleading beside the new button title.
        QCOMPARE(form.model->loginStatus(), Status::idle);
        QCOMPARE(form.model->statusMessage(), QString());
        QCOMPARE(form.model->mainButtonTitle(), QStringLiteral("Crear cuenta"));
        // The link names the other mode, so the two titles swap their meaning with each switch.
        QCOMPARE(form.model->linkButtonTitle(), QStringLiteral("Ya tengo cuenta"));
        QCOMPARE(form.model->footerText(), QStringLiteral("Crea una cuenta para usar el dictado a través del servidor."));
        form.model->toggleMode();
        QCOMPARE(form.model->mainButtonTitle(), QStringLiteral("Iniciar sesión"));
        QCOMPARE(form.model->linkButtonTitle(), QStringLiteral("Crear cuenta"));
        QCOMPARE(form.model->footerText(), QStringLiteral("Inicia sesión para usar el dictado a través del servidor."));
        QCOMPARE(form.model->email(), QStringLiteral("ana@example.com"));
        QCOMPARE(form.model->password(), QStringLiteral("pw"));
    }

    void appearReadsTheStoredAccount_data()
    {
        QTest::addColumn<bool>("token");
        QTest::addColumn<QString>("storedEmail");
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("row");
        QTest::newRow("signed in") << true << QStringLiteral("ana@example.com") << true
                                   << QStringLiteral("ana@example.com") << QStringLiteral("ana@example.com");
        // A token is what counts as signed in. Without an address, the account row falls back to a
        // general text.
        QTest::newRow("token without address") << true << QString() << true << QString() << QStringLiteral("Conectado");
        QTest::newRow("signed out, address kept") << false << QStringLiteral("ana@example.com") << false
                                                  << QStringLiteral("ana@example.com") << QStringLiteral("ana@example.com");
        // The row's text is the same general one when signed out, so it says nothing about the
        // state; isLoggedIn() does.
        QTest::newRow("nothing stored") << false << QString() << false << QString() << QStringLiteral("Conectado");
    }
    void appearReadsTheStoredAccount()
    {
        QFETCH(bool, token);
        QFETCH(QString, storedEmail);
        Form form;
        if (token)
            form.f.store->write(AuthService::accessTokenKey, QStringLiteral("access-1"));
        // A null string in the table means that no address is stored at all, so nothing is
        // written.
        if (!storedEmail.isNull())
            UserDefaults::setString(AuthService::emailKey, storedEmail);
        // In rows without a stored address the field has to end up empty: appear() replaces what
        // was typed even then.
        form.model->setEmail(QStringLiteral("typed@example.com"));   // replaced by the stored one
        form.model->appear();
        QTEST(form.model->isLoggedIn(), "loggedIn");
        QTEST(form.model->email(), "field");
        QTEST(form.model->accountText(), "row");
    }

    void signOut()
    {
        Form form;
        form.f.service->setDefault(kLoginPath, ScriptedAnswer::json(200, kTokens));
        form.fill(QStringLiteral("ana@example.com"), QStringLiteral("pw"));
        form.model->submit();
        QVERIFY(form.settle());
        QVERIFY(form.model->isLoggedIn());
        // Signing in has already recorded two calls, which would hide what sign-out adds.
        form.told.clear();

        form.model->signOut();
        QVERIFY(!form.f.auth->accessToken());
        QVERIFY(!form.model->isLoggedIn());
        QCOMPARE(form.model->loginStatus(), Status::idle);
        QCOMPARE(form.model->statusMessage(), QString());
        // Sign-out reloads the provider but does not refresh the word statistics.
        QCOMPARE(form.told, QStringList{QStringLiteral("reloadProvider")});
        QCOMPARE(form.model->email(), QStringLiteral("ana@example.com"));
        QCOMPARE(form.model->password(), QStringLiteral("pw"));
        // Sign-out keeps the stored address, which the next appearance puts in the field.
        form.model->setEmail(QString());
        // The field was emptied by hand just before, so the address seen next can come from
        // storage alone. The token is gone, so appearing again does not sign the user back in.
        form.model->appear();
        QCOMPARE(form.model->email(), QStringLiteral("ana@example.com"));
        QVERIFY(!form.model->isLoggedIn());
    }
};

QTEST_GUILESS_MAIN(SettingsViewModelTest)
#include "SettingsViewModelTest.moc"
