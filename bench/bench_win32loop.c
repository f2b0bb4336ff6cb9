/* SPDX-License-Identifier: GPL-3.0-or-later */
/* The anchor of bench_yield: the cost of one idle pass of a bare Win32 message loop
 * (PeekMessage, and TranslateMessage and DispatchMessage for whatever it finds) in a plain
 * window of the program's size that has shown, painted and gone idle. Prints the median
 * over batches of one pass, in microseconds:
 *
 *     bench_win32loop [PASSES [BATCHES]]
 *     pass 84.512
 *
 * Windows only: the platform's own loop is what is measured. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        return 0;
    }
    return DefWindowProcA(window, message, w, l);
}

static int Compare(const void *a, const void *b)
{
    const double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

/* One pass of the loop: every message waiting, then back. */
static void Pass(void)
{
    MSG message;
    while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

int main(int argc, char **argv)
{
    const int passes = argc > 1 ? atoi(argv[1]) : 2000;
    const int batches = argc > 2 ? atoi(argv[2]) : 9;
    if (passes < 1 || batches < 1 || batches > 99)
        return 2;
    WNDCLASSA windowClass = { 0 };
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.hCursor = LoadCursor(NULL, IDC_ARROW);
    windowClass.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = "bench_win32loop";
    RegisterClassA(&windowClass);
    HWND window =
        CreateWindowA("bench_win32loop", "bench_win32loop", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                      CW_USEDEFAULT, 335, 366, NULL, NULL, windowClass.hInstance, NULL);
    if (!window)
        return 1;
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    /* Settle: what showing the window brought is handled before the passes are timed. */
    const DWORD settle = GetTickCount();
    while (GetTickCount() - settle < 200)
        Pass();

    LARGE_INTEGER frequency, start, end;
    double perPass[99];
    QueryPerformanceFrequency(&frequency);
    for (int b = 0; b < batches; ++b) {
        QueryPerformanceCounter(&start);
        for (int i = 0; i < passes; ++i)
            Pass();
        QueryPerformanceCounter(&end);
        perPass[b] =
            (double)(end.QuadPart - start.QuadPart) * 1e6 / (double)frequency.QuadPart / passes;
    }
    qsort(perPass, (size_t)batches, sizeof perPass[0], Compare);
    printf("pass %.3f\n", perPass[batches / 2]);
    DestroyWindow(window);
    return 0;
}
