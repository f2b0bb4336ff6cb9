/* SPDX-License-Identifier: GPL-3.0-or-later */
/* The anchor of bench_retrievelist: the system's own web client fetching pages, as a
 * Windows program does it with WinINet. Each URL is opened with a reload that writes no
 * cache and read to its end in 256-byte pieces, in one session. Prints the time of each
 * page and of all of them, in milliseconds, from opening the session to the last byte:
 *
 *     bench_wininet URL...
 *     page 4.01
 *     page 2.37
 *     total 6.38 bytes 5120
 *
 * Windows only: the platform's interface is what is measured. */
#include <windows.h>
#include <wininet.h>

#include <stdio.h>

static double Ms(LARGE_INTEGER from, LARGE_INTEGER to, LARGE_INTEGER frequency)
{
    return (double)(to.QuadPart - from.QuadPart) * 1000.0 / (double)frequency.QuadPart;
}

int main(int argc, char **argv)
{
    LARGE_INTEGER frequency, start, pageStart, now;
    long long bytes = 0;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    HINTERNET session = InternetOpenA("bench wininet", INTERNET_OPEN_TYPE_DIRECT, NULL, NULL, 0);
    if (!session) {
        fprintf(stderr, "bench_wininet: InternetOpenA failed (%lu)\n", GetLastError());
        return 1;
    }
    pageStart = start;
    for (int i = 1; i < argc; ++i) {
        HINTERNET url = InternetOpenUrlA(session, argv[i], NULL, 0,
                                         INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
        if (!url) {
            fprintf(stderr, "bench_wininet: %s: InternetOpenUrlA failed (%lu)\n", argv[i],
                    GetLastError());
            return 1;
        }
        char buffer[256];
        DWORD count = 0;
        long long pageBytes = 0;
        while (InternetReadFile(url, buffer, sizeof buffer, &count) && count > 0)
            pageBytes += count;
        InternetCloseHandle(url);
        if (pageBytes == 0) {
            fprintf(stderr, "bench_wininet: %s: no body\n", argv[i]);
            return 1;
        }
        bytes += pageBytes;
        QueryPerformanceCounter(&now);
        printf("page %.3f\n", Ms(pageStart, now, frequency));
        pageStart = now;
    }
    InternetCloseHandle(session);
    QueryPerformanceCounter(&now);
    printf("total %.3f bytes %lld\n", Ms(start, now, frequency), bytes);
    return 0;
}
