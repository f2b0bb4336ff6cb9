// SPDX-License-Identifier: GPL-3.0-or-later
// Where the keyboard focus goes when a program makes a hidden helper window the way Qt 6.8's
// Windows Vista style makes the one it opens the item views' theme on: a message-only
// window (parent HWND_MESSAGE), made a top-level window with SetParent(window, NULL) and
// moved, never shown. With nothing but the system's windows (no Qt): prints which window
// has the focus and which is active before and after.
//
//   reparentfocus.exe        (a Windows console program; under Wine it needs an X display)
#include <stdio.h>
#include <windows.h>

static void pump(int ms)
{
    const DWORD end = GetTickCount() + (DWORD)ms;
    MSG msg;
    while (GetTickCount() < end) {
        while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(10);
    }
}

static const char *name(HWND hwnd, HWND main, HWND edit, HWND helper)
{
    if (hwnd == NULL)
        return "none";
    if (hwnd == main)
        return "the main window";
    if (hwnd == edit)
        return "the main window's edit field";
    if (hwnd == helper)
        return "the hidden helper window";
    return "another window";
}

int main(void)
{
    WNDCLASSW wc = { 0 };
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.lpszClassName = L"ReparentFocusProbe";
    RegisterClassW(&wc);
    HWND main_window =
        CreateWindowExW(0, wc.lpszClassName, L"main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100,
                        300, 200, NULL, NULL, wc.hInstance, NULL);
    HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 10, 200, 24,
                                main_window, NULL, wc.hInstance, NULL);
    SetForegroundWindow(main_window);
    SetFocus(edit);
    pump(1000);
    printf("before: the focus is on %s, the active window is %s\n",
           name(GetFocus(), main_window, edit, NULL),
           name(GetActiveWindow(), main_window, edit, NULL));

    HWND helper =
        CreateWindowExW(0, wc.lpszClassName, L"helper", WS_OVERLAPPED, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, HWND_MESSAGE, NULL, wc.hInstance, NULL);
    printf("a message-only window made: the focus is on %s\n",
           name(GetFocus(), main_window, edit, helper));
    SetParent(helper, NULL);
    MoveWindow(helper, 0, 0, 10, 10, FALSE);
    pump(1000);
    printf("after SetParent(helper, NULL) and MoveWindow: the focus is on %s, the active window "
           "is %s; the helper is %s\n",
           name(GetFocus(), main_window, edit, helper),
           name(GetActiveWindow(), main_window, edit, helper),
           IsWindowVisible(helper) ? "visible" : "hidden");
    DestroyWindow(helper);
    DestroyWindow(main_window);
    return 0;
}
