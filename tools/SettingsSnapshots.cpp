// Renders the settings window signed out, signed in and after a refused sign-in, and the
// tray menu of a signed-in account, and writes one PNG per picture into the folder given. Needs a display (Xvfb will do).
// Nothing of the user's own account or settings is read or written: the account lives in
// memory, the settings in a temporary folder, and the "service" is a local socket that
// refuses every sign-in.

#include "EventLoopWaits.h"
#include "app/StatusMenu.h"
#include "common/AppConfig.h"
#include "service/AuthService.h"
#include "platform/SecureStore.h"
#include "settings/SettingsViewModel.h"
#include "settings/SettingsWindowController.h"
#include "common/UserDefaults.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QHash>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>

#include <functional>

using namespace dixo;
using namespace std::chrono_literals;

namespace {

class MemoryStore final : public SecureStore
{
public:
    std::optional<QString> read(const QString &name) override
    {
        return m_values.contains(name) ? std::optional(m_values.value(name)) : std::nullopt;
    }
    bool write(const QString &name, const QString &value) override
    {
        m_values.insert(name, value);
        return true;
    }
    bool remove(const QString &name) override
    {
        m_values.remove(name);
        return true;
    }

private:
    QHash<QString, QString> m_values;
};

// What the permission rows show: the microphone granted, accessibility not.
class ExamplePermissions : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool micPermissionGranted READ micPermissionGranted NOTIFY permissionsChanged)
    Q_PROPERTY(bool accessibilityGranted READ accessibilityGranted NOTIFY permissionsChanged)
    // The hot key is Dixo's own (an X11 session): no desktop shortcut to explain.
    Q_PROPERTY(QString shortcutHint READ shortcutHint CONSTANT)

public:
    bool micPermissionGranted() const { return true; }
    bool accessibilityGranted() const { return false; }
    QString shortcutHint() const { return {}; }

Q_SIGNALS:
    void permissionsChanged();
};

// Answers every request with 401, as the service does for a wrong password.
class RefusingService : public QTcpServer
{
public:
    RefusingService()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\n"
                                  "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
};

using tools::spin;
using tools::waitUntil;

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("DIXO_LOG_FILE", config.filePath(QStringLiteral("dixo.log")).toLocal8Bit());
    QApplication app(argc, argv);
    QTextStream err(stderr);
    if (argc != 2) {
        err << "usage: dixo-settings-snapshots OUTDIR\n";
        return 2;
    }
    const QDir outDir(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(outDir.absolutePath())) {
        err << "cannot create " << outDir.absolutePath() << "\n";
        return 1;
    }
    RefusingService service;
    if (!service.listen(QHostAddress::LocalHost, 0)) {
        err << "cannot listen on 127.0.0.1\n";
        return 1;
    }
    qputenv("DIXO_SERVICE_URL", QByteArray("http://127.0.0.1:") + QByteArray::number(service.serverPort()));

    MemoryStore store;
    AuthService auth(store);
    ExamplePermissions permissions;
    const auto shoot = [&](const char *fileName, const std::function<void(SettingsWindowController &)> &setUp) {
        // A window of its own per picture, as a fresh start of the program would show it.
        SettingsWindowController controller;
        controller.show(SettingsWiring{&auth, &permissions, {}, {}});
        QQuickWindow *window = controller.window();
        if (!window || !waitUntil([window] { return window->isExposed(); }, 5s)) {
            err << "the settings window did not appear\n";
            return false;
        }
        setUp(controller);
        spin(400ms);
        const QImage image = window->grabWindow();
        const QString path = outDir.filePath(QString::fromLatin1(fileName));
        if (image.isNull() || !image.save(path)) {
            err << "cannot write " << path << "\n";
            return false;
        }
        QTextStream(stdout) << path << "\n";
        return true;
    };

    bool ok = shoot("settings-signed-out.png", [](SettingsWindowController &) {});
    ok = ok && shoot("settings-error.png", [](SettingsWindowController &controller) {
        SettingsViewModel *model = controller.viewModel();
        model->setEmail(QStringLiteral("ana@example.com"));
        model->setPassword(QStringLiteral("contraseña"));
        model->submit();
        waitUntil([model] { return !model->isLoading(); }, 5s);
    });
    store.write(AuthService::accessTokenKey, QStringLiteral("example-token"));
    UserDefaults::setString(AuthService::emailKey, QStringLiteral("ana@example.com"));
    auth.reloadSession();   // as after a sign-in: the window shows the account, not the form
    ok = ok && shoot("settings-signed-in.png", [](SettingsWindowController &) {});
    // The engines page with a whisper server on this machine and a stored key.
    UserDefaults::setString(QStringLiteral("transcription_engine"), QStringLiteral("custom"));
    UserDefaults::setString(QStringLiteral("transcription_url"), QStringLiteral("http://127.0.0.1:8080/v1"));
    UserDefaults::setString(QStringLiteral("improvement_engine"), QStringLiteral("ollama"));
    store.write(QStringLiteral("dixo_transcription_api_key"), QStringLiteral("example-key"));
    ok = ok && shoot("settings-engines.png", [](SettingsWindowController &controller) {
        if (QObject *tabs = controller.window()->contentItem()->findChild<QObject *>(QStringLiteral("settingsTabs")))
            tabs->setProperty("currentIndex", 1);
    });

    // The menu as the tray shows it while signed in, between two dictations.
    StatusMenu::Inputs inputs;
    inputs.state = DictationState::idle();
    inputs.stats = WordStats{1200, 85};
    inputs.signedIn = true;
    inputs.history = true;
    inputs.website = QUrl(QString::fromLatin1(AppConfig::kDefaultWebsiteUrl));
    inputs.version = QStringLiteral(DIXO_VERSION);
    inputs.buildNumber = QStringLiteral(DIXO_BUILD_NUMBER);
    const auto menu = StatusMenu::makeMenu(StatusMenu::entries(inputs), {});
    menu->adjustSize();
    const QString menuPath = outDir.filePath(QStringLiteral("tray-menu.png"));
    if (ok && menu->grab().save(menuPath)) {
        QTextStream(stdout) << menuPath << "\n";
    } else {
        err << "cannot write " << menuPath << "\n";
        ok = false;
    }
    return ok ? 0 : 1;
}

#include "SettingsSnapshots.moc"
