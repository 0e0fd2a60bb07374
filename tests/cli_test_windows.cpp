// Runs the built program as a separate Windows process, the way cmd.exe or another program
// would, with its standard handles set by the test, and checks the exact bytes it writes, what it
// writes on stderr and how it exits.

#include "cases.h"
#include "program_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <windows.h>

namespace {

enum class Output {
    pipe,              // a pipe read by the test to its end
    file,              // a regular file
    full,              // Wine's Z:\dev\full: every write fails with ERROR_DISK_FULL
    invalid,           // INVALID_HANDLE_VALUE
    null,              // no handle at all
    pipeWithoutReader, // a pipe whose read end is closed before the program writes
};

struct Setup {
    std::vector<std::string> args{};
    Output output = Output::pipe;
    bool stdinInvalid = false;
};

struct Outcome {
    std::string out;
    std::string err;
    DWORD status = 0;
};

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "%s failed: error %lu\n", what, GetLastError());
        std::abort();
    }
}

std::string readAll(HANDLE handle)
{
    std::string data;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        data.append(buffer, got);
    }
    return data;
}

// A pipe whose write end the child inherits and whose read end stays with the test.
void inheritablePipe(HANDLE &read, HANDLE &write)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    check(CreatePipe(&read, &write, &inherit, 0), "CreatePipe");
    check(SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0), "SetHandleInformation");
}

std::string tempPath()
{
    char dir[MAX_PATH];
    char path[MAX_PATH];
    check(GetTempPathA(MAX_PATH, dir) != 0, "GetTempPathA");
    check(GetTempFileNameA(dir, "sr", 0, path) != 0, "GetTempFileNameA");
    return path;
}

// The disk-full device that Wine maps; a Windows machine has none.
HANDLE openFull()
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileA("Z:\\dev\\full", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       OPEN_EXISTING, 0, nullptr);
}

std::string commandLine(const Setup &setup)
{
    std::string line = std::string("\"") + programCommand + "\"";
    for (const std::string &arg : setup.args) {
        line += " \"" + arg + "\"";
    }
    return line;
}

Outcome run(const Setup &setup)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE errRead = nullptr;
    HANDLE errWrite = nullptr;
    inheritablePipe(errRead, errWrite);

    HANDLE outRead = nullptr;
    HANDLE outWrite = nullptr;
    std::string filePath;
    switch (setup.output) {
    case Output::pipe:
    case Output::pipeWithoutReader:
        inheritablePipe(outRead, outWrite);
        if (setup.output == Output::pipeWithoutReader) {
            CloseHandle(outRead);
            outRead = nullptr;
        }
        break;
    case Output::file:
        filePath = tempPath();
        outWrite = CreateFileA(filePath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        check(outWrite != INVALID_HANDLE_VALUE, "CreateFileA");
        break;
    case Output::full:
        outWrite = openFull();
        check(outWrite != INVALID_HANDLE_VALUE, "CreateFileA Z:\\dev\\full");
        break;
    case Output::invalid:
        outWrite = INVALID_HANDLE_VALUE;
        break;
    case Output::null:
        outWrite = nullptr;
        break;
    }

    HANDLE in = INVALID_HANDLE_VALUE;
    if (!setup.stdinInvalid) {
        in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         OPEN_EXISTING, 0, nullptr);
        check(in != INVALID_HANDLE_VALUE, "CreateFileA NUL");
    }

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process{};
    std::string line = commandLine(setup);
    check(CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                         &startup, &process),
          "CreateProcessA");
    CloseHandle(process.hThread);

    // The test keeps no write end, so each read below ends when the program's handle closes.
    CloseHandle(errWrite);
    if (outWrite != nullptr && outWrite != INVALID_HANDLE_VALUE) {
        CloseHandle(outWrite);
    }
    if (in != INVALID_HANDLE_VALUE) {
        CloseHandle(in);
    }
    Outcome outcome;
    if (outRead != nullptr) {
        outcome.out = readAll(outRead);
        CloseHandle(outRead);
    }
    outcome.err = readAll(errRead);
    CloseHandle(errRead);
    check(WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0, "WaitForSingleObject");
    check(GetExitCodeProcess(process.hProcess, &outcome.status), "GetExitCodeProcess");
    CloseHandle(process.hProcess);

    if (setup.output == Output::file) {
        HANDLE file = CreateFileA(filePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        check(file != INVALID_HANDLE_VALUE, "CreateFileA");
        outcome.out = readAll(file);
        CloseHandle(file);
        DeleteFileA(filePath.c_str());
    }
    return outcome;
}

using Success = SuccessCase<Setup>;

class Reports : public testing::TestWithParam<Success> {};

// However it is started, the program writes the one line, with a bare line feed, and nothing
// else, and exits 0.
TEST_P(Reports, ExactLineAndStatusZero)
{
    const Outcome outcome = run(GetParam().setup);
    EXPECT_EQ(outcome.out, reportLine);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, Reports,
    testing::Values(Success{"ToPipe", {}}, Success{"ToFile", {.output = Output::file}},
                    Success{"WithArguments", {.args = {"--help", "-n", "7", "", "two words"}}},
                    Success{"WithStdinInvalid", {.stdinInvalid = true}}),
    caseName<Success>);

using Failure = FailureCase<Setup>;

class WriteErrors : public testing::TestWithParam<Failure> {};

// A line that could not be written is reported on stderr, once, with a failing status. Standard
// error keeps Windows' text mode, and so its line end, \r\n.
TEST_P(WriteErrors, ReportedWithStatusOne)
{
    if (GetParam().setup.output == Output::full) {
        HANDLE full = openFull();
        if (full == INVALID_HANDLE_VALUE) {
            GTEST_SKIP() << "no Z:\\dev\\full here: a disk that is full is Wine's device alone";
        }
        CloseHandle(full);
    }
    const Outcome outcome = run(GetParam().setup);
    EXPECT_EQ(outcome.err,
              std::string("sequence-report: write error: ") + GetParam().message + "\r\n");
    EXPECT_EQ(outcome.status, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, WriteErrors,
    testing::Values(Failure{"DiskFull", {.output = Output::full}, "No space left on device"},
                    Failure{"StdoutInvalid", {.output = Output::invalid}, "Bad file descriptor"},
                    Failure{"StdoutNull", {.output = Output::null}, "Bad file descriptor"},
                    Failure{"ReaderGone", {.output = Output::pipeWithoutReader}, "Broken pipe"}),
    caseName<Failure>);

} // namespace
