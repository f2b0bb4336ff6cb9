// SPDX-License-Identifier: GPL-3.0-or-later
// How long an X11 window keeps the X server waiting for an answer, measured from outside
// the program that owns it: this separate X client sends the window _NET_WM_PING, the
// window manager's "are you alive" message, and times each answer on the root window. A
// toolkit answers a ping where it handles its other window events, so the longest wait for
// an answer is the longest time the window would not have taken a key press or repainted
// after being uncovered: the stall a user sees. Pings go out back to back, one at a time,
// at most one every kIntervalUs, so a stall is seen to within that.
//
//     x11pingmeter WINDOW          (the window's X id, decimal or 0x hex; uses $DISPLAY)
//
// Driven over stdin and stdout, one line each way:
//   start   measuring from now; answered "started" once the window has answered a ping
//           sent after the command (so it is known to answer)
//   stop    answered "<longest ms> <median ms> <pings>" for the pings since start; a ping
//           still unanswered counts with its age so far
// End of input ends the meter. A window that does not take part in the ping protocol is
// refused at the start, with a message on stderr and status 2.

#include <xcb/xcb.h>

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr long kIntervalUs = 250;

xcb_atom_t Atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

bool TakesPings(xcb_connection_t *c, xcb_window_t window, xcb_atom_t protocols, xcb_atom_t ping)
{
    xcb_get_property_reply_t *reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, protocols, XCB_ATOM_ATOM, 0, 64),
                               nullptr);
    bool found = false;
    if (reply) {
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
        const int n = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
        found = std::find(atoms, atoms + n, ping) != atoms + n;
    }
    std::free(reply);
    return found;
}

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: x11pingmeter WINDOW\n");
        return 2;
    }
    const auto window = xcb_window_t(std::strtoul(argv[1], nullptr, 0));
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "x11pingmeter: cannot open the display\n");
        return 2;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;
    const xcb_atom_t protocols = Atom(c, "WM_PROTOCOLS");
    const xcb_atom_t ping = Atom(c, "_NET_WM_PING");
    if (!TakesPings(c, window, protocols, ping)) {
        std::fprintf(stderr, "x11pingmeter: window 0x%x does not list _NET_WM_PING\n", window);
        return 2;
    }
    // Answers go to the root window, for the window manager: to whoever selects one of
    // the masks the toolkit sends them with (Qt: the root's structure; others: its
    // children's). Both are open to every client; the window manager holds the redirect.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    uint32_t serial = 0; // of the ping in flight; its answer carries it back
    bool inFlight = false, measuring = false, awaitingStart = false;
    uint32_t startSerial = 0;
    Clock::time_point sentAt, nextAt = Clock::now();
    std::vector<double> waits;
    std::string input;

    const auto send = [&] {
        xcb_client_message_event_t event {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = protocols;
        event.data.data32[0] = ping;
        event.data.data32[1] = ++serial; // the ping's timestamp, which the answer keeps
        event.data.data32[2] = window;
        xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char *>(&event));
        xcb_flush(c);
        sentAt = Clock::now();
        nextAt = sentAt + std::chrono::microseconds(kIntervalUs);
        inFlight = true;
    };

    for (;;) {
        while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
            if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                const auto *m = reinterpret_cast<xcb_client_message_event_t *>(event);
                if (m->type == protocols && m->data.data32[0] == ping && m->data.data32[2] == window
                    && inFlight && m->data.data32[1] == serial) {
                    inFlight = false;
                    if (measuring)
                        waits.push_back(Ms(Clock::now() - sentAt));
                    if (awaitingStart && serial >= startSerial) {
                        awaitingStart = false;
                        std::printf("started\n");
                        std::fflush(stdout);
                    }
                }
            }
            std::free(event);
        }
        if (xcb_connection_has_error(c)) {
            std::fprintf(stderr, "x11pingmeter: the display connection broke\n");
            return 1;
        }
        const auto now = Clock::now();
        if (!inFlight && now >= nextAt)
            send();

        pollfd fds[2] = { { xcb_get_file_descriptor(c), POLLIN, 0 }, { 0, POLLIN, 0 } };
        timespec wait {};
        if (!inFlight) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(nextAt - now);
            const long long left = std::max<long long>(0, ns.count());
            wait.tv_sec = time_t(left / 1000000000);
            wait.tv_nsec = long(left % 1000000000);
        }
        if (ppoll(fds, 2, inFlight ? nullptr : &wait, nullptr) < 0)
            continue;
        if (!(fds[1].revents & (POLLIN | POLLHUP)))
            continue;
        char buffer[256];
        const ssize_t n = read(0, buffer, sizeof buffer);
        if (n <= 0)
            return 0;
        input.append(buffer, std::size_t(n));
        for (std::size_t end; (end = input.find('\n')) != std::string::npos;) {
            const std::string command = input.substr(0, end);
            input.erase(0, end + 1);
            if (command == "start") {
                waits.clear();
                measuring = true;
                awaitingStart = true;
                // The answer to a ping sent before the command does not count as the start.
                startSerial = serial + 1;
            } else if (command == "stop") {
                std::vector<double> all = waits;
                if (inFlight)
                    all.push_back(Ms(Clock::now() - sentAt));
                measuring = false;
                std::sort(all.begin(), all.end());
                const double longest = all.empty() ? 0 : all.back();
                const double median = all.empty() ? 0 : all[all.size() / 2];
                std::printf("%.3f %.3f %zu\n", longest, median, all.size());
                std::fflush(stdout);
            }
        }
    }
}
