/*
 * Builds a manager whose devices, windows and permissions are fakes a test can steer, while the
 * service connection comes from a set-up ServiceFixture. make() hands over raw pointers to the
 * harness's own members and factories that capture this, so the harness must outlive the manager
 * it returns: declare it first. The fixture is set up in the constructor, before make() can read
 * f.auth, and torn down in the destructor.
 */
#pragma once

// A dictation controller on recording fakes of the desktop, a fake capture and the local
// test service, for the tests of the windows and the menu that show it.

#include "audio/AudioRecorder.h"
#include "dictation/DictationManager.h"
#include "dictation/HotkeyService.h"
#include "panel/StepScheduler.h"
#include "panel/TranscriptionPanelController.h"
#include "support/FakeAudioCapture.h"
#include "support/FakeDesktop.h"
#include "support/FakeDeviceCatalogue.h"
#include "support/ServiceFixture.h"
#include "transcription/RealtimeTranscriptionService.h"

#include <QTemporaryDir>

#include <memory>

namespace dixo::test {

struct ControllerHarness
{
    ServiceFixture f;
    QTemporaryDir dir;
    FakeKeyMonitors keys;
    FakeSoundPlayer sounds;
    FakeMicrophonePermission mic;
    FakeAccessibilityTrust trust;
    FakeActiveWindow windows;
    FakeDeviceCatalogue devices;
    ManualScheduler reveal;
    // Shared with the FakeAudioCapture of each recorder the factory builds, so a test keeps its
    // hold on the capture after the recorder has taken ownership of the fake.
    std::shared_ptr<FakeAudioCapture::State> capture = std::make_shared<FakeAudioCapture::State>();

    ControllerHarness() { f.setUp(); }
    ~ControllerHarness() { f.tearDown(); }

    std::unique_ptr<DictationManager> make()
    {
        DictationEnvironment env;
        env.auth = f.auth.get();
        env.keyMonitors = &keys;
        env.sounds = &sounds;
        env.microphone = &mic;
        env.accessibility = &trust;
        env.windows = &windows;
        env.makeRecorder = [this] {
            return std::make_unique<AudioRecorder>(std::make_unique<FakeAudioCapture>(capture),
                                                   dir.filePath(QStringLiteral("dixo_recording.wav")));
        };
        env.makeRealtime = [this] { return std::make_unique<RealtimeTranscriptionService>(*f.auth); };
        env.makeHotkey = [] { return std::make_unique<HotkeyService>(std::make_unique<FakeGlobalHotkey>()); };
        env.makePanel = [this] { return std::make_unique<TranscriptionPanelController>(devices, &reveal); };
        // Ignores text and target window and reports copied, so a dictation can finish without a
        // desktop to type into.
        env.inject = [](QString, std::optional<WindowId>) -> QCoro::Task<TextInjector::Result> {
            co_return TextInjector::Result::copied;
        };
        return std::make_unique<DictationManager>(std::move(env));
    }
};

} // namespace dixo::test
