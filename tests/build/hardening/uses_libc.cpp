// SPDX-License-Identifier: GPL-3.0-or-later
// A libc call that glibc fortifies when _FORTIFY_SOURCE is set and optimising.
#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    char copy[16] = {};
    std::strncpy(copy, argc > 1 ? argv[1] : "", sizeof copy - 1);
    std::printf("%s\n", copy);
    return 0;
}
