// Runs the built program as a separate process, the way a shell or another program would, and
// checks the exact bytes it writes, what it writes on stderr and how it exits.

#include "cases.h"
#include "program_command.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

enum class Output {
    pipe,              // a pipe read by the test
    file,              // a regular file
    full,              // /dev/full: every write fails with ENOSPC
    closed,            // descriptor 1 not open
    pipeWithoutReader, // a pipe whose read end is already closed
};

enum class Input {
    devNull,
    closed,
    pendingData, // a pipe holding bytes the program must leave unread
};

struct Setup {
    std::vector<std::string> args{};
    Input input = Input::devNull;
    Output output = Output::pipe;
    std::optional<std::vector<std::string>> environment{}; // unset: the test's own environment
    bool ignoreSigpipe = false;
};

struct Outcome {
    std::string out;
    std::string err;
    std::string status; // "exit N" or "signal N", so a failure message shows what happened
    std::string leftOnInput;
};

std::string readAll(int fd)
{
    std::string data;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        data.append(buffer, static_cast<size_t>(got));
    }
    return data;
}

void check(bool ok, const char *what)
{
    if (!ok) {
        perror(what);
        std::abort();
    }
}

std::string describe(int waitStatus)
{
    if (WIFEXITED(waitStatus)) {
        return "exit " + std::to_string(WEXITSTATUS(waitStatus));
    }
    if (WIFSIGNALED(waitStatus)) {
        return "signal " + std::to_string(WTERMSIG(waitStatus));
    }
    return "status " + std::to_string(waitStatus);
}

Outcome run(const Setup &setup)
{
    int outPipe[2] = {-1, -1};
    int errPipe[2];
    int inPipe[2] = {-1, -1};
    check(pipe(errPipe) == 0, "pipe");

    std::string filePath;
    int outFd = -1;
    switch (setup.output) {
    case Output::pipe:
    case Output::pipeWithoutReader:
        check(pipe(outPipe) == 0, "pipe");
        outFd = outPipe[1];
        if (setup.output == Output::pipeWithoutReader) {
            close(outPipe[0]);
            outPipe[0] = -1;
        }
        break;
    case Output::file: {
        const char *tmp = std::getenv("TMPDIR");
        filePath = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                   "/sequence-report-test.XXXXXX";
        outFd = mkstemp(filePath.data());
        check(outFd >= 0, "mkstemp");
        break;
    }
    case Output::full:
        outFd = open("/dev/full", O_WRONLY);
        check(outFd >= 0, "/dev/full");
        break;
    case Output::closed:
        break;
    }

    if (setup.input == Input::pendingData) {
        check(pipe(inPipe) == 0, "pipe");
        check(write(inPipe[1], "unread\n", 7) == 7, "write");
        close(inPipe[1]);
    }

    std::vector<std::string> argStrings(std::begin(programCommand), std::end(programCommand));
    argStrings.insert(argStrings.end(), setup.args.begin(), setup.args.end());
    std::vector<char *> argv;
    for (std::string &a : argStrings) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> envStrings = setup.environment.value_or(std::vector<std::string>{});
    std::vector<char *> envp;
    for (std::string &e : envStrings) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    const pid_t pid = fork();
    check(pid >= 0, "fork");
    if (pid == 0) {
        switch (setup.input) {
        case Input::devNull: {
            const int devNull = open("/dev/null", O_RDONLY);
            if (devNull < 0 || dup2(devNull, 0) < 0) {
                _exit(127);
            }
            break;
        }
        case Input::closed:
            close(0);
            break;
        case Input::pendingData:
            if (dup2(inPipe[0], 0) < 0) {
                _exit(127);
            }
            break;
        }
        if (dup2(errPipe[1], 2) < 0) {
            _exit(127);
        }
        if (outFd >= 0) {
            if (dup2(outFd, 1) < 0) {
                _exit(127);
            }
        }
        else {
            close(1);
        }
        // Everything the program needs now sits on 0, 1 and 2.
        for (int fd = 3; fd < 64; ++fd) {
            close(fd);
        }
        signal(SIGPIPE, setup.ignoreSigpipe ? SIG_IGN : SIG_DFL);
        // An emulator that starts the program may be named without a path; it is looked up
        // in the test's own PATH, whatever environment the program is given.
        execvpe(argv[0], argv.data(), setup.environment ? envp.data() : environ);
        _exit(127);
    }

    close(errPipe[1]);
    if (outFd >= 0 && setup.output != Output::file) {
        close(outFd);
    }
    int waitStatus = 0;
    check(waitpid(pid, &waitStatus, 0) == pid, "waitpid");

    Outcome outcome;
    outcome.status = describe(waitStatus);
    outcome.err = readAll(errPipe[0]);
    close(errPipe[0]);
    if (setup.output == Output::pipe) {
        outcome.out = readAll(outPipe[0]);
        close(outPipe[0]);
    }
    if (setup.output == Output::file) {
        close(outFd);
        const int fd = open(filePath.c_str(), O_RDONLY);
        check(fd >= 0, "open");
        outcome.out = readAll(fd);
        close(fd);
        unlink(filePath.c_str());
    }
    if (setup.input == Input::pendingData) {
        outcome.leftOnInput = readAll(inPipe[0]);
        close(inPipe[0]);
    }
    return outcome;
}

using Success = SuccessCase<Setup>;

class Reports : public testing::TestWithParam<Success> {};

// However it is started, the program writes the one line and nothing else, and exits 0.
TEST_P(Reports, ExactLineAndStatusZero)
{
    const Outcome outcome = run(GetParam().setup);
    EXPECT_EQ(outcome.out, reportLine);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, "exit 0");
}

INSTANTIATE_TEST_SUITE_P(
    Cli, Reports,
    testing::Values(Success{"ToPipe", {}}, Success{"ToRegularFile", {.output = Output::file}},
                    Success{"WithArguments", {.args = {"--help", "-n", "7", "", "two words"}}},
                    Success{"WithStdinClosed", {.input = Input::closed}},
                    Success{"WithEmptyEnvironment", {.environment = std::vector<std::string>{}}},
                    Success{"WithLocaleInEnvironment",
                            {.environment = std::vector<std::string>{"LANG=de_DE.UTF-8",
                                                                     "LC_ALL=de_DE.UTF-8",
                                                                     "LC_NUMERIC=de_DE.UTF-8"}}},
                    Success{"WithSigpipeIgnored", {.ignoreSigpipe = true}}),
    caseName<Success>);

TEST(Cli, LeavesStandardInputUnread)
{
    const Outcome outcome = run({.input = Input::pendingData});
    EXPECT_EQ(outcome.out, reportLine);
    EXPECT_EQ(outcome.status, "exit 0");
    EXPECT_EQ(outcome.leftOnInput, "unread\n");
}

using Failure = FailureCase<Setup>;

class WriteErrors : public testing::TestWithParam<Failure> {};

// A line that could not be written is reported on stderr, once, with a failing status.
TEST_P(WriteErrors, ReportedWithStatusOne)
{
    const Outcome outcome = run(GetParam().setup);
    EXPECT_EQ(outcome.err,
              std::string("sequence-report: write error: ") + GetParam().message + "\n");
    EXPECT_EQ(outcome.status, "exit 1");
}

INSTANTIATE_TEST_SUITE_P(
    Cli, WriteErrors,
    testing::Values(Failure{"DiskFull", {.output = Output::full}, "No space left on device"},
                    Failure{"StdoutClosed", {.output = Output::closed}, "Bad file descriptor"},
                    Failure{"ReaderGoneWithSigpipeIgnored",
                            {.output = Output::pipeWithoutReader, .ignoreSigpipe = true},
                            "Broken pipe"}),
    caseName<Failure>);

// SIGPIPE keeps its default action, so a pipeline whose reader has gone ends quietly.
TEST(Cli, ReaderGoneEndsBySigpipe)
{
    const Outcome outcome = run({.output = Output::pipeWithoutReader});
    EXPECT_EQ(outcome.status, "signal " + std::to_string(SIGPIPE));
    EXPECT_EQ(outcome.err, "");
}

} // namespace
