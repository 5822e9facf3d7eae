#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>

namespace dixo {

class AuthService;

// The "Motores" page of the settings window: which engine transcribes and which improves,
// their addresses, models and keys, the language hint and automatic improvement. Every change
// is written to the settings at once; keys go only to the Secret Service and are never read
// back into the page. Main thread only.
class EnginesViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The settings window makes its view models")
    Q_PROPERTY(QStringList transcriptionEngineNames READ transcriptionEngineNames CONSTANT)
    Q_PROPERTY(QStringList improvementEngineNames READ improvementEngineNames CONSTANT)
    Q_PROPERTY(int transcriptionIndex READ transcriptionIndex WRITE setTranscriptionIndex NOTIFY changed)
    Q_PROPERTY(int improvementIndex READ improvementIndex WRITE setImprovementIndex NOTIFY changed)
    Q_PROPERTY(QString transcriptionUrl READ transcriptionUrl WRITE setTranscriptionUrl NOTIFY changed)
    Q_PROPERTY(QString transcriptionModel READ transcriptionModel WRITE setTranscriptionModel NOTIFY changed)
    Q_PROPERTY(QString improvementUrl READ improvementUrl WRITE setImprovementUrl NOTIFY changed)
    Q_PROPERTY(QString improvementModel READ improvementModel WRITE setImprovementModel NOTIFY changed)
    Q_PROPERTY(QString transcriptionUrlHint READ transcriptionUrlHint NOTIFY changed)
    Q_PROPERTY(QString transcriptionModelHint READ transcriptionModelHint NOTIFY changed)
    Q_PROPERTY(QString improvementUrlHint READ improvementUrlHint NOTIFY changed)
    Q_PROPERTY(QString improvementModelHint READ improvementModelHint NOTIFY changed)
    Q_PROPERTY(bool transcriptionHasUrl READ transcriptionHasUrl NOTIFY changed)
    Q_PROPERTY(bool transcriptionHasKey READ transcriptionHasKey NOTIFY changed)
    Q_PROPERTY(bool improvementHasUrl READ improvementHasUrl NOTIFY changed)
    Q_PROPERTY(bool transcriptionKeyStored READ transcriptionKeyStored NOTIFY changed)
    Q_PROPERTY(bool improvementKeyStored READ improvementKeyStored NOTIFY changed)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY changed)
    Q_PROPERTY(QString languageHint READ languageHint CONSTANT)
    Q_PROPERTY(bool autoImprove READ autoImprove WRITE setAutoImprove NOTIFY changed)
    Q_PROPERTY(QString transcriptionTest READ transcriptionTest NOTIFY testChanged)
    Q_PROPERTY(bool transcriptionTestFailed READ transcriptionTestFailed NOTIFY testChanged)
    Q_PROPERTY(QString improvementTest READ improvementTest NOTIFY testChanged)
    Q_PROPERTY(bool improvementTestFailed READ improvementTestFailed NOTIFY testChanged)
    Q_PROPERTY(bool testing READ testing NOTIFY testChanged)

public:
    explicit EnginesViewModel(AuthService &auth, QObject *parent = nullptr);

    // Told after every change that may change the chosen engines.
    std::function<void()> reloadProvider;

    QStringList transcriptionEngineNames() const;
    QStringList improvementEngineNames() const;
    int transcriptionIndex() const;
    void setTranscriptionIndex(int index);
    int improvementIndex() const;
    void setImprovementIndex(int index);
    QString transcriptionUrl() const;
    void setTranscriptionUrl(const QString &url);
    QString transcriptionModel() const;
    void setTranscriptionModel(const QString &model);
    QString improvementUrl() const;
    void setImprovementUrl(const QString &url);
    QString improvementModel() const;
    void setImprovementModel(const QString &model);
    QString transcriptionUrlHint() const;
    QString transcriptionModelHint() const;
    QString improvementUrlHint() const;
    QString improvementModelHint() const;
    bool transcriptionHasUrl() const;
    bool transcriptionHasKey() const;
    bool improvementHasUrl() const;
    bool transcriptionKeyStored() const;
    bool improvementKeyStored() const;
    QString language() const;
    void setLanguage(const QString &language);
    QString languageHint() const;
    bool autoImprove() const;
    void setAutoImprove(bool on);

    QString transcriptionTest() const { return m_transcriptionTest.text; }
    bool transcriptionTestFailed() const { return m_transcriptionTest.failed; }
    QString improvementTest() const { return m_improvementTest.text; }
    bool improvementTestFailed() const { return m_improvementTest.failed; }
    bool testing() const { return m_testing > 0; }

    // Stores the key in the Secret Service (an empty one deletes it); false when it could not.
    Q_INVOKABLE bool saveTranscriptionKey(const QString &key);
    Q_INVOKABLE bool saveImprovementKey(const QString &key);
    // One real request with the settings as they are: a generated 1 s tone, or "Hola".
    Q_INVOKABLE void testTranscription();
    Q_INVOKABLE void testImprovement();

    // A WAV file of a 1 s 440 Hz tone, 16 kHz mono 16-bit.
    static QByteArray toneWav();

Q_SIGNALS:
    void changed();
    void testChanged();

private:
    void write(const QString &key, const QString &value);
    void settingsChanged();
    QString transcriptionKeyName() const;
    bool saveKey(const QString &name, const QString &key);
    // What one "Probar" button shows.
    struct TestLine {
        QString text;
        bool failed = false;
    };

    QCoro::Task<void> runTranscriptionTest();
    QCoro::Task<void> runImprovementTest();
    // Shows "Probando…", awaits the engine's answer and shows how it went; the answer's
    // text is turned into the line by describe.
    QCoro::Task<void> runTest(TestLine &line, QCoro::Task<QString> answer,
                              std::function<QString(const QString &)> describe);
    void showTest(TestLine &line, const QString &text, bool failed);

    AuthService &m_auth;
    TestLine m_transcriptionTest;
    TestLine m_improvementTest;
    int m_testing = 0;
};

} // namespace dixo
