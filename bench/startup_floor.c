/* The least a program can do to print the report line: statically linked, one write(2). */
#include <unistd.h>

int main(void)
{
    static const char line[] = "The #5 term in the sequence is 5\n";
    return write(1, line, sizeof line - 1) == (ssize_t)(sizeof line - 1) ? 0 : 1;
}
