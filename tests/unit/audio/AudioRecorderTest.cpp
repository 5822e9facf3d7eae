/*
 * Drives an AudioRecorder with a fake capture source and checks the WAV file it leaves on disk,
 * the errors it throws and the callbacks it makes. init() creates a state object that the test and
 * the fake inside the recorder share: a test puts formats or failures into it, starts the
 * recorder, pushes samples with feed(), stops, and reads the file back. Buffers are handled on a
 * capture thread, while levels and capture failures are posted to the recorder's thread, so a test
 * must run the event loop before it can see them. The last tests cover where the recording is
 * stored and who may open it.
 */
#include "audio/AudioRecorder.h"
#include "support/FakeAudioCapture.h"
#include "support/LogFile.h"
#include "support/SmallTmpfs.h"
#include "support/WavFileReader.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

using namespace dixo;

using dixo::test::SmallTmpfs;
using dixo::test::FakeAudioCapture;
using dixo::test::WavFileContents;

// The recorder and the capture state are new for each test, but the directory and the file path
// are the same throughout, which is why init() has to clear what an earlier test left.
class AudioRecorderTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Shared with the fake that the recorder owns, so a test can change the behaviour of a running
    // capture and count its starts and stops.
    std::shared_ptr<FakeAudioCapture::State> m_capture;
    std::unique_ptr<AudioRecorder> m_recorder;

    QString path() const { return m_dir.filePath(QStringLiteral("dixo_recording.wav")); }
    // Waits for the buffer to be handled: when it returns, onAudioBuffer has already run on the
    // capture thread. Levels are only posted by then.
    bool feed(const std::vector<float> &samples) { return FakeAudioCapture::deliver(*m_capture, samples); }

private Q_SLOTS:
    // Removing the old file matters because stopRecording() judges the file at the path even if
    // nothing was started, so a leftover would count as a recording. The log is cleared because
    // some tests compare all of its lines.
    void init()
    {
        test::LogFile::clear();
        QVERIFY(m_dir.isValid());
        QFile::remove(path());
        m_capture = std::make_shared<FakeAudioCapture::State>();
        m_recorder = std::make_unique<AudioRecorder>(std::make_unique<FakeAudioCapture>(m_capture), path());
    }
    // Ends the recorder before the next init() removes the file it writes to.
    void cleanup() { m_recorder.reset(); }

    void stopWithoutRecordingGivesNothing()
    {
        QCOMPARE(m_recorder->stopRecording(), std::nullopt);
    }

    // The limit is the 44-byte WAV header: a file of 44 bytes holds no audio, one of 45 does. The
    // size alone decides, as the content here is no valid WAV and no recording was started.
    void stopKeepsOnlyFilesWithAudio_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("hasAudio");
        QTest::newRow("empty") << 0 << false;
        QTest::newRow("bare header") << 44 << false;
        QTest::newRow("one byte more") << 45 << true;
    }
    void stopKeepsOnlyFilesWithAudio()
    {
        QFETCH(int, size);
        QFETCH(bool, hasAudio);
        QFile file(path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
        file.close();
        QCOMPARE(m_recorder->stopRecording().has_value(), hasAudio);
    }

    void recordsNativeSamplesIntoFloatWav()
    {
        // Set before the start, since the recorder asks for the format then. No device is
        // selected, so the capture is started with id 0.
        m_capture->defaultFormat = AudioFormat{44100, 2};
        m_recorder->startRecording();
        QVERIFY(m_recorder->isRecording());
        QCOMPARE(m_capture->starts.size(), 1);
        QCOMPARE(m_capture->starts[0].deviceId, 0u);
        QCOMPARE(m_capture->starts[0].framesPerBuffer, 1024u);

        // Interleaved stereo: two frames here and 30000 in the next buffer. Full-scale values are
        // included to show that they are not clipped.
        std::vector<float> first{0.25f, -0.25f, 1.0f, -1.0f};
        std::vector<float> second(2 * 30000);   // more than the writer's own buffer
        for (size_t i = 0; i < second.size(); ++i)
            second[i] = float(i % 200) / 100.0f - 1.0f;
        QVERIFY(feed(first));
        QVERIFY(feed(second));
        QCOMPARE(m_recorder->stopRecording(), std::optional(path()));
        QVERIFY(!m_recorder->isRecording());

        const auto wav = WavFileContents::read(path());
        QVERIFY(wav);
        QVERIFY(wav->isConsistent());
        QCOMPARE(wav->channels, 2);
        QCOMPARE(wav->sampleRate, 44100u);
        std::vector<float> expected = first;
        expected.insert(expected.end(), second.begin(), second.end());
        // Exact equality is right for floats here, because the samples are stored as 32-bit floats
        // without conversion.
        QVERIFY(wav->samples == expected);
        QCOMPARE(test::LogFile::lines(), QStringList{"[AudioRecorder] Native format: 44100.0Hz, 2ch"});
    }

    void fileIsPrivateAndNoPlantedLinkIsFollowed()
    {
        const QString target = m_dir.filePath(QStringLiteral("victim"));
        QFile victim(target);
        QVERIFY(victim.open(QIODevice::WriteOnly));
        victim.write("keep me");
        victim.close();
        // The link is in place before the start. Opening the path without replacing it would write
        // the recording into the other file.
        QVERIFY(QFile::link(target, path()));

        m_recorder->startRecording();
        QVERIFY(feed({0.5f}));
        QVERIFY(m_recorder->stopRecording());

        struct stat info{};
        // lstat describes the link itself where stat would follow it, so a link still at the path
        // fails the next check.
        QCOMPARE(::lstat(QFile::encodeName(path()).constData(), &info), 0);
        QVERIFY(S_ISREG(info.st_mode));
        // The mask keeps the set-id and sticky bits too, so the mode has to be exactly 0600.
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
        QVERIFY(victim.open(QIODevice::ReadOnly));
        QCOMPARE(victim.readAll(), QByteArray("keep me"));
    }

    void nothingCapturedGivesNothing()
    {
        m_recorder->startRecording();
        QCOMPARE(m_recorder->stopRecording(), std::nullopt);
        // The file is not deleted: the bare header stays on disk, and the missing result is what
        // tells the caller that there is no audio.
        QCOMPARE(QFileInfo(path()).size(), 44);
    }

    void selectedDeviceIsUsedForFormatAndCapture()
    {
        m_capture->formats.insert(7, AudioFormat{16000, 1});
        m_recorder->setSelectedDeviceID(7);
        m_recorder->startRecording();
        // One request, for the selected device: the default device is not asked, and the capture
        // uses the format that came back.
        QCOMPARE(m_capture->nativeFormatRequests, QList<quint32>{7});
        QCOMPARE(m_capture->starts.last().deviceId, 7u);
        QCOMPARE(m_capture->starts.last().format, (AudioFormat{16000, 1}));
        QCOMPARE(test::LogFile::lines(), QStringList{"[AudioRecorder] Native format: 16000.0Hz, 1ch"});
    }

    void secondStartBeginsAFreshFile()
    {
        m_recorder->startRecording();
        QVERIFY(feed({0.1f, 0.2f}));
        // A start without a stop in between ends the first capture and empties the file, so the
        // two earlier samples must not appear in it.
        m_recorder->startRecording();
        QVERIFY(feed({0.3f}));
        QVERIFY(m_recorder->stopRecording());
        QCOMPARE(m_capture->starts.size(), 2);
        QVERIFY(!m_capture->running);
        QCOMPARE(WavFileContents::read(path())->samples, std::vector<float>{0.3f});
    }

    void restartWithDeviceWhileStoppedOnlyStoresIt()
    {
        m_recorder->restartWithDevice(3);
        QCOMPARE(m_capture->starts.size(), 0);
        QCOMPARE(m_recorder->selectedDeviceID(), 3u);
        m_recorder->startRecording();
        QCOMPARE(m_capture->starts.last().deviceId, 3u);
    }

    void restartWithDeviceWhileRecordingAppendsInTheFirstFormat()
    {
        // The new device prefers 44100 Hz stereo, but the header written at the start already says
        // 48000 Hz mono, and a WAV file has one format for all of its samples.
        m_capture->formats.insert(5, AudioFormat{44100, 2});
        m_recorder->startRecording();
        QVERIFY(feed({0.1f, 0.2f}));
        m_recorder->restartWithDevice(5);
        QVERIFY(m_recorder->isRecording());
        QCOMPARE(m_capture->starts.size(), 2);
        QCOMPARE(m_capture->starts.last().deviceId, 5u);
        // The second device is asked for the first one's format; the sound server converts.
        QCOMPARE(m_capture->starts.last().format, (AudioFormat{48000, 1}));
        // What came before the switch is readable in the file already.
        const auto before = WavFileContents::read(path());
        QVERIFY(before && before->isConsistent());
        QCOMPARE(before->samples, (std::vector<float>{0.1f, 0.2f}));
        QVERIFY(feed({0.7f}));
        QVERIFY(m_recorder->stopRecording());
        const auto wav = WavFileContents::read(path());
        QVERIFY(wav && wav->isConsistent());
        QCOMPARE(wav->sampleRate, 48000u);
        QCOMPARE(wav->samples, (std::vector<float>{0.1f, 0.2f, 0.7f}));
    }

    void failedSwitchKeepsWhatWasRecorded()
    {
        m_recorder->startRecording();
        QVERIFY(feed({0.1f, 0.2f}));
        // Set after the first start, so only the switch fails. The recorder is then stopped, but
        // the file holds 44 bytes of header and two 4-byte samples, 52 in all, and so still counts
        // as a recording.
        m_capture->startFailure = QStringLiteral("No se pudo iniciar la captura del micrófono: No such entity");
        QVERIFY_THROWS_EXCEPTION(AudioCaptureError, m_recorder->restartWithDevice(5));
        QVERIFY(!m_recorder->isRecording());
        QCOMPARE(m_recorder->stopRecording(), std::optional(path()));
        QCOMPARE(WavFileContents::read(path())->samples, (std::vector<float>{0.1f, 0.2f}));
    }

    // The two steps of a start that can fail in the capture. In both cases the caller gets the
    // capture's message unchanged, and the same recorder can be started again.
    void startFailureLeavesACleanState_data()
    {
        QTest::addColumn<bool>("failFormat");
        QTest::newRow("native format") << true;
        QTest::newRow("capture start") << false;
    }
    void startFailureLeavesACleanState()
    {
        QFETCH(bool, failFormat);
        const QString message = QStringLiteral("No se pudo iniciar la captura del micrófono: Connection refused");
        if (failFormat)
            m_capture->nativeFormatFailure = message;
        else
            m_capture->startFailure = message;
        try {
            m_recorder->startRecording();
            QFAIL("start did not fail");
        } catch (const AudioCaptureError &error) {
            QCOMPARE(error.description(), message);
        }
        QVERIFY(!m_recorder->isRecording());
        QCOMPARE(m_recorder->stopRecording(), std::nullopt);

        m_capture->nativeFormatFailure.reset();
        m_recorder->startRecording();
        QVERIFY(feed({0.5f}));
        QVERIFY(m_recorder->stopRecording());
    }

    void fileCreationFailureReachesTheCaller()
    {
        // A second recorder on the same capture state, with a path whose directory does not exist.
        // The file is created before the capture starts, so the count of starts stays at zero.
        AudioRecorder recorder(std::make_unique<FakeAudioCapture>(m_capture),
                               m_dir.filePath(QStringLiteral("missing/dixo_recording.wav")));
        try {
            recorder.startRecording();
            QFAIL("start did not fail");
        } catch (const FileError &error) {
            QVERIFY2(error.description().startsWith(u"No se pudo crear el archivo de la grabación: "),
                     qPrintable(error.description()));
        }
        QCOMPARE(m_capture->starts.size(), 0);
    }

    void lostDeviceStopsTheRecordingAndLeavesAValidFile()
    {
        QStringList failures;
        m_recorder->onCaptureFailed = [&](const QString &message) {
            // A failed check in here leaves only the lambda, before the message is stored, so the
            // test then also fails at the wait for one failure.
            QVERIFY(!m_recorder->isRecording());
            failures << message;
        };
        m_recorder->startRecording();
        QVERIFY(feed({0.1f, 0.2f, 0.3f}));
        QVERIFY(FakeAudioCapture::loseDevice(*m_capture, QStringLiteral("Entity killed")));
        // Readable already, before any stop.
        auto wav = WavFileContents::read(path());
        QVERIFY(wav && wav->isConsistent());
        QCOMPARE(wav->samples.size(), size_t(3));
        QVERIFY(test::LogFile::lines().contains(
            QStringLiteral("[AudioRecorder] Input device lost during recording: Entity killed")));
        // Posted to the recorder's thread, which stops the capture and says why.
        QTRY_COMPARE(failures.size(), 1);
        QCOMPARE(failures.first(),
                 QStringLiteral("Se perdió el micrófono: Entity killed. La grabación se ha detenido y se conserva lo grabado."));
        QCOMPARE(m_recorder->failure(), std::optional(failures.first()));
        // Counted before the test calls stopRecording(), so this one stop is the recorder's own
        // reaction to the loss.
        QCOMPARE(m_capture->stops, 1);
        QCOMPARE(m_recorder->stopRecording(), std::optional(path()));
        QVERIFY(WavFileContents::read(path())->isConsistent());
        // A new start clears the stored failure; the stop before it is not what the test relies on
        // for that.
        m_recorder->startRecording();
        QVERIFY(m_recorder->isRecording());
        QCOMPARE(m_recorder->failure(), std::nullopt);
    }

    void fullDiskStopsTheRecordingWithAValidFile()
    {
        SmallTmpfs disk(QStringLiteral("size=64k,mode=0700"));
        if (!disk.isMounted())
            QSKIP("mounting a tmpfs needs root");
        const QString file = disk.filePath(QStringLiteral("dixo_recording.wav"));
        AudioRecorder recorder(std::make_unique<FakeAudioCapture>(m_capture), file);
        QStringList failures;
        recorder.onCaptureFailed = [&](const QString &message) { failures << message; };
        recorder.startRecording();
        std::vector<float> fed;
        // A round adds 6000 samples of 4 bytes, 24000 bytes, so the third one passes the 65536
        // bytes of the disk. Six rounds are the upper bound if the failure is slow to arrive.
        for (int i = 0; i < 6 && failures.isEmpty(); ++i) {
            std::vector<float> samples(6000);
            // The pattern runs on from one buffer to the next, so a sample lost or repeated at a
            // seam shifts what follows and breaks the prefix comparison at the end.
            for (size_t j = 0; j < samples.size(); ++j)
                samples[j] = float((fed.size() + j) % 300) / 300.0f;
            QVERIFY(feed(samples));
            fed.insert(fed.end(), samples.begin(), samples.end());
            // The failure is posted to this thread. Without running events here the loop would not
            // see it and would feed all six rounds.
            QCoreApplication::processEvents();
        }
        QTRY_COMPARE(failures.size(), 1);
        QCOMPARE(failures.first(), QStringLiteral("El disco está lleno: la grabación se ha detenido y se conserva lo grabado."));
        QVERIFY(!recorder.isRecording());
        QCOMPARE(recorder.stopRecording(), std::optional(file));
        const auto wav = WavFileContents::read(file);
        QVERIFY(wav && wav->isConsistent());
        // What reached the disk is a valid prefix of the recording, as much as fitted.
        QVERIFY(wav->samples.size() > 8000);
        // At most (65536 - 44) / 4 = 16373 samples fit, fewer than the 18000 fed after three
        // rounds.
        QVERIFY(wav->samples.size() < fed.size());
        QVERIFY(std::equal(wav->samples.begin(), wav->samples.end(), fed.begin()));
    }

    void lossOfAnEarlierCaptureIsIgnored()
    {
        int failures = 0;
        m_recorder->onCaptureFailed = [&](const QString &) { ++failures; };
        m_recorder->startRecording();
        // The loss is now waiting in this thread's event queue. No events may run before the
        // restart below, or it would be handled as a loss of the current capture.
        QVERIFY(FakeAudioCapture::loseDevice(*m_capture, QStringLiteral("Entity killed")));
        // Stopped and started again before the loss reached this thread.
        m_recorder->stopRecording();
        m_recorder->startRecording();
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QCOMPARE(failures, 0);
        QVERIFY(m_recorder->isRecording());
    }

    void levelsAreOnlyComputedForAListener()
    {
        m_recorder->startRecording();
        QVERIFY(feed({0.5f}));
        int levels = 0;
        m_recorder->onAudioLevel = [&](float) { ++levels; };
        QVERIFY(feed({0.5f}));
        QTRY_COMPARE(levels, 1);
        m_recorder->onAudioLevel = nullptr;
        QVERIFY(feed({0.5f}));
        // The listener is back before any events run, so a level posted during the gap would still
        // reach it and make the count 2.
        m_recorder->onAudioLevel = [&](float) { ++levels; };
        QCoreApplication::processEvents();
        QCOMPARE(levels, 1);   // nothing was posted while nobody listened
    }

    // The root of the mean square over one value per frame. In the last row the first channel
    // holds 0.5 three times: the root of 0.75 / 3 is 0.5, and the loud second channel does not
    // count. No frames give 0 instead of a division by zero.
    void levelIsRmsOfTheFirstChannel_data()
    {
        QTest::addColumn<quint32>("channels");
        QTest::addColumn<std::vector<float>>("samples");
        QTest::addColumn<float>("level");
        QTest::newRow("silence") << 1u << std::vector<float>(1024, 0.0f) << 0.0f;
        QTest::newRow("no frames") << 1u << std::vector<float>{} << 0.0f;
        QTest::newRow("full-scale square") << 1u << std::vector<float>{1, -1, 1, -1} << 1.0f;
        QTest::newRow("constant 0.5, loud second channel") << 2u << std::vector<float>{0.5f, 1, 0.5f, -1, 0.5f, 0.9f}
                                                          << 0.5f;
    }
    void levelIsRmsOfTheFirstChannel()
    {
        QFETCH(quint32, channels);
        QFETCH(std::vector<float>, samples);
        QFETCH(float, level);
        const AudioBuffer buffer{AudioFormat{48000, channels}, samples.data(), quint32(samples.size() / channels)};
        QCOMPARE(AudioRecorder::rms(buffer), level);
    }

    void buffersOnCaptureThreadLevelsOnOwnThreadInOrder()
    {
        QList<float> levels;
        QList<QThread *> levelThreads;
        // Atomic because the buffer callback writes them on the capture thread. The level lists
        // need no protection, as they are touched on this thread alone.
        std::atomic<bool> bufferOnMainThread = false;
        std::atomic<int> buffers = 0;
        m_recorder->onAudioLevel = [&](float level) {
            levels << level;
            levelThreads << QThread::currentThread();
        };
        m_recorder->onAudioBuffer = [&](const AudioBuffer &) {
            bufferOnMainThread = bufferOnMainThread || QThread::currentThread() == QCoreApplication::instance()->thread();
            ++buffers;
        };
        m_recorder->startRecording();
        QVERIFY(feed({0.25f, 0.25f}));
        QVERIFY(feed({0.75f}));
        // Checked without waiting, because both buffers were handled before feed() returned.
        QCOMPARE(buffers.load(), 2);
        QVERIFY(!bufferOnMainThread);
        QVERIFY(levels.isEmpty());   // posted, not called from the capture thread
        m_recorder->stopRecording();
        // Levels of buffers captured before the stop still arrive after it.
        QTRY_COMPARE(levels, (QList<float>{0.25f, 0.75f}));
        QCOMPARE(levelThreads, (QList<QThread *>{QCoreApplication::instance()->thread(), QCoreApplication::instance()->thread()}));
    }

    // The runtime directory is used only if it exists and is closed to others; the other rows fall
    // back to a directory inside the temporary one. "missing" is a name that is never created.
    void fileGoesToThePrivateRuntimeDirectory_data()
    {
        QTest::addColumn<QString>("runtime");   // "" unset; "private" a 0700 dir; "shared" a 0755 dir
        QTest::addColumn<bool>("inRuntime");
        QTest::newRow("private") << "private" << true;
        QTest::newRow("open to others") << "shared" << false;
        QTest::newRow("unset") << "" << false;
        QTest::newRow("missing") << "missing" << false;
    }
    void fileGoesToThePrivateRuntimeDirectory()
    {
        QFETCH(QString, runtime);
        QFETCH(bool, inRuntime);
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        const QString dir = m_dir.filePath(runtime);
        if (runtime == u"private" || runtime == u"shared") {
            QVERIFY(QDir().mkpath(dir));
            // The mode is set explicitly, since the one mkpath() gives depends on the umask.
            QVERIFY(::chmod(QFile::encodeName(dir).constData(), runtime == u"private" ? 0700 : 0755) == 0);
        }
        if (runtime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir));
        const QString file = AudioRecorder::defaultFileURL();
        // Put back before the first check, because a failing check returns at once and would leave
        // the changed value to later tests.
        qputenv("XDG_RUNTIME_DIR", saved);
        if (inRuntime) {
            QCOMPARE(file, QDir(dir).filePath(QStringLiteral("dixo_recording.wav")));
            return;
        }
        // Never the shared temporary directory itself: a directory of ours inside it.
        const QFileInfo info(file);
        QCOMPARE(info.fileName(), QStringLiteral("dixo_recording.wav"));
        QCOMPARE(QFileInfo(info.path()).path(), QDir::tempPath());
        struct stat folder{};
        QCOMPARE(::lstat(QFile::encodeName(info.path()).constData(), &folder), 0);
        QVERIFY(S_ISDIR(folder.st_mode));
        QCOMPARE(folder.st_uid, ::getuid());
        QCOMPARE(folder.st_mode & 07777, mode_t(0700));
    }

    // Another user (or a link) holding our name in the shared temporary directory gets a fresh
    // private directory instead; a directory of ours that someone opened up is closed again.
    void privateTemporaryDirectoryIsNeverSomeoneElses_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("another user's directory") << "foreign";
        QTest::newRow("a link to an open directory") << "link";
        QTest::newRow("a plain file") << "file";
        QTest::newRow("our directory, opened up") << "opened";
    }
    void privateTemporaryDirectoryIsNeverSomeoneElses()
    {
        QFETCH(QString, planted);
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const QByteArray savedTmp = qgetenv("TMPDIR");
        // QDir::tempPath() follows TMPDIR, so this directory plays the shared temporary one and
        // the real one stays untouched.
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        // The name that is tried first, made from the user id: "dixo-1000" for user 1000. The
        // branches below occupy it in four ways before the call.
        const QString named = QDir(temp.path()).filePath(QStringLiteral("dixo-%1").arg(::getuid()));
        const QByteArray encoded = QFile::encodeName(named);
        if (planted == u"foreign") {
            // Giving a directory to another user takes root, so the row is skipped without it.
            if (::getuid() != 0)
                QSKIP("needs root to plant another user's directory");
            QVERIFY(::mkdir(encoded.constData(), 0777) == 0);
            QVERIFY(::chown(encoded.constData(), 65534, 65534) == 0);
        } else if (planted == u"link") {
            QVERIFY(QDir().mkpath(temp.filePath(QStringLiteral("open"))));
            QVERIFY(QFile::link(temp.filePath(QStringLiteral("open")), named));
        } else if (planted == u"file") {
            QFile file(named);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(::mkdir(encoded.constData(), 0777) == 0);
            // mkdir's mode is reduced by the umask; chmod makes the directory really open to all.
            QVERIFY(::chmod(encoded.constData(), 0777) == 0);
        }
        const QString directory = AudioRecorder::privateTemporaryDirectory();
        if (savedTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTmp);

        QVERIFY(!directory.isEmpty());
        QCOMPARE(QFileInfo(directory).path(), temp.path());
        struct stat info{};
        QCOMPARE(::lstat(QFile::encodeName(directory).constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(info.st_uid, ::getuid());
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
        // Only a directory that is already ours keeps the expected name, with its mode set back to
        // 0700. In the other three cases the result must be a different one beside it.
        QCOMPARE(directory == named, planted == u"opened");
    }
};


// No window is needed, but the posted levels and failures need an event loop, and the
// QCoreApplication created here provides it.
QTEST_GUILESS_MAIN(AudioRecorderTest)
#include "AudioRecorderTest.moc"
