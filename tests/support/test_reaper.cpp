// dixo_test_reaper PROGRAM [ARGS...]: runs one test program and, however it ends (a failed
// check, a crash, a signal), ends every process it left behind: X servers, window managers,
// session buses, keyrings and sound servers that daemonized, commands under test. As the
// child subreaper, orphans of the test become our children instead of init's, so they can be
// found and ended. Exits with the test's status (128 + N when a signal N ended it).
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <string>

#include <dirent.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_test = 0;

void forward(int signal)
{
    if (g_test > 0)
        kill(g_test, signal);
}

std::set<pid_t> children()
{
    std::set<pid_t> result;
    const std::string taskDir = "/proc/self/task";
    DIR *tasks = opendir(taskDir.c_str());
    if (!tasks)
        return result;
    while (dirent *entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream file(taskDir + "/" + entry->d_name + "/children");
        pid_t pid;
        while (file >> pid)
            result.insert(pid);
    }
    closedir(tasks);
    return result;
}

void reapFinished()
{
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

void pause(long milliseconds)
{
    timespec delay{milliseconds / 1000, (milliseconds % 1000) * 1000000};
    nanosleep(&delay, nullptr);
}

// Ends whatever is left: a polite SIGTERM first, SIGKILL for what is still there after 2 s.
// Killing a child can orphan its own children onto us, hence the rounds.
int endLeftovers()
{
    int ended = 0;
    for (int round = 0; round < 50; ++round) {
        reapFinished();
        const std::set<pid_t> left = children();
        if (left.empty())
            break;
        const int signal = round < 20 ? SIGTERM : SIGKILL;
        for (pid_t pid : left) {
            if (round == 0)
                ++ended;
            kill(pid, signal);
        }
        pause(100);
    }
    reapFinished();
    return ended;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        std::perror("dixo_test_reaper: PR_SET_CHILD_SUBREAPER");

    struct sigaction action {};
    action.sa_handler = forward;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        sigaction(signal, &action, nullptr);

    const pid_t test = fork();
    if (test < 0) {
        std::perror("dixo_test_reaper: fork");
        return 1;
    }
    if (test == 0) {
        execvp(argv[1], argv + 1);
        std::fprintf(stderr, "dixo_test_reaper: cannot run %s: %s\n", argv[1], std::strerror(errno));
        _exit(127);
    }
    g_test = test;

    int status = 0;
    for (;;) {
        const pid_t done = waitpid(test, &status, 0);
        if (done == test)
            break;
        if (done < 0 && errno != EINTR) {
            std::perror("dixo_test_reaper: waitpid");
            break;
        }
    }
    g_test = 0;

    const int ended = endLeftovers();
    if (ended > 0)
        std::fprintf(stderr, "dixo_test_reaper: ended %d process(es) the test left behind\n", ended);

    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
