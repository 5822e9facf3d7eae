#include "app/ProcessHardening.h"

#include <QTest>

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// A crash must not leave the bearer token in a core file.
class ProcessHardeningTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void noCoreAndNotDumpable()
    {
        QVERIFY(dixo::hardenProcess());
        QCOMPARE(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
        rlimit limit{};
        QCOMPARE(getrlimit(RLIMIT_CORE, &limit), 0);
        QCOMPARE(limit.rlim_cur, rlim_t(0));
        // The hard limit too: nothing in the process can raise it again.
        QCOMPARE(limit.rlim_max, rlim_t(0));
        const rlimit raise{RLIM_INFINITY, RLIM_INFINITY};
        if (geteuid() != 0)
            QVERIFY(setrlimit(RLIMIT_CORE, &raise) != 0);
    }

    // A real abort in a hardened child: it dies by the signal and dumps no core.
    void abortDumpsNoCore()
    {
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            dixo::hardenProcess();
            std::abort();
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGABRT);
        QVERIFY(!WCOREDUMP(status));
    }
};

QTEST_GUILESS_MAIN(ProcessHardeningTest)
#include "ProcessHardeningTest.moc"
