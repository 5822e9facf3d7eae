/*
 * Holds the table that ties each command word to its usage text, the kind of application object it
 * needs and the coroutine that runs it. CommandLine.cpp reads the same table both to lay out the
 * help and to find a command by its exact name, so a new command needs a declaration and a row
 * here. A handler receives its arguments without the command word.
 */
#include "cli/CliCommand.h"

#include <array>

namespace dixo::cli {

// One declaration per command; each lives in its own file.
QCoro::Task<int> runAccount(QStringList args);
QCoro::Task<int> runTranscribe(QStringList args);
QCoro::Task<int> runImprove(QStringList args);
QCoro::Task<int> runStats(QStringList args);
QCoro::Task<int> runToggle(QStringList args);
QCoro::Task<int> runSettings(QStringList args);
QCoro::Task<int> runInject(QStringList args);
QCoro::Task<int> runDevices(QStringList args);
QCoro::Task<int> runRecord(QStringList args);
QCoro::Task<int> runHistory(QStringList args);

std::span<const CliCommand> commands()
{
    // Static because the returned span only points at these rows, and the dispatcher keeps a
    // pointer to one while its command runs. A Gui row is refused when both DISPLAY and
    // WAYLAND_DISPLAY are empty.
    static const std::array table{
        CliCommand{"account", "login|register [EMAIL] | logout | status | set-key transcription|improvement", "sign in, register, sign out, show the account",
                   AppKind::Core, &runAccount},
        CliCommand{"transcribe", "FILE.wav", "print the final transcription of a WAV file", AppKind::Core,
                   &runTranscribe},
        CliCommand{"improve", "[--mode text|prompt] [--creativity 1..5] [TEXT | -]", "print an improved text",
                   AppKind::Core, &runImprove},
        CliCommand{"stats", "", "show the words of the week and in total", AppKind::Core, &runStats},
        CliCommand{"toggle", "", "start or stop dictation in the running Dixo", AppKind::Core, &runToggle},
        CliCommand{"settings", "", "open the settings window of the running Dixo", AppKind::Core, &runSettings},
        CliCommand{"inject", "[TEXT | -]", "put the text into the focused window", AppKind::Gui, &runInject},
        CliCommand{"devices", "", "list the input devices (* marks the default)", AppKind::Core, &runDevices},
        CliCommand{"record", "[--device ID] [--seconds N]", "dictate from the microphone, print the final text",
                   AppKind::Core, &runRecord},
        CliCommand{"history", "[--limit N] [--json]", "list the past dictations, newest first", AppKind::Core,
                   &runHistory},
    };
    return table;
}

} // namespace dixo::cli
