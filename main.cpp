// sequence-report: report the fifth term of the arithmetic sequence -15, -10, -5, 0, 5, ...

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <winerror.h>
#endif

using namespace std;

int32_t getTerm(int32_t n);

int main()
{
#ifdef _WIN32
    // Windows' C library writes every \n of a text-mode stream as \r\n: in binary mode the line
    // is the same 33 bytes on every system, to a console, a pipe or a file.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    const int32_t n = 5;
    const int32_t term = getTerm(n);

    // Whatever errno holds from start-up must not be mistaken for the reason of a failed write.
    errno = 0;
    cout << "The #" << n << " term in the sequence is " << term << endl;

    // A line lost to a full disk or a closed descriptor must not look like success.
    if (!cout) {
        int err = errno;
#ifdef _WIN32
        // Windows' C library reports a pipe whose reader is gone as EINVAL; the error that
        // Windows gave it tells the broken pipe apart.
        if (err == EINVAL && (_doserrno == ERROR_NO_DATA || _doserrno == ERROR_BROKEN_PIPE ||
                              _doserrno == ERROR_PIPE_NOT_CONNECTED)) {
            err = EPIPE;
        }
#endif
        string message = "sequence-report: write error";
        if (err != 0) {
            message += ": ";
            message += strerror(err);
        }
        // One write, so the line cannot be split by another process writing to the same stderr.
        message += '\n';
        cerr << message;
        return 1;
    }
    return 0;
}

// The n-th term, where the first term is -15 and each later one is the term before it plus 5.
// Unrolled, that recursion is 5n - 20, which is computed directly so that time and stack stay
// constant for any index; indexes below 1 get the same closed form.
int32_t getTerm(int32_t n)
{
    if (n == 1) {
        return -15;
    }
    // Signed overflow is undefined, so the arithmetic is done modulo 2^32 in unsigned and read
    // back as two's complement, a conversion C++20 defines.
    const int32_t thisTerm = static_cast<int32_t>(5u * static_cast<uint32_t>(n) - 20u);
    return thisTerm;
}
