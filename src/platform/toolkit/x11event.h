// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the X11 pieces of the window (and their test) read from the X server: an event handed
// to a native event filter, an atom, the frame extents the window manager sets.

#include <QByteArray>
#include <QMargins>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace platform {

// The event a native event filter is handed under X11, as an Event, when it is of the given
// type (an XCB_... event code); null for anything else. The top bit of the response type
// only says that the event was sent by a client, not by the server, so it is left out.
template <typename Event>
const Event *X11EventOfType(const QByteArray &eventType, void *message, std::uint8_t type)
{
    if (eventType != "xcb_generic_event_t")
        return nullptr;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & ~0x80) != type)
        return nullptr;
    return reinterpret_cast<const Event *>(event);
}

// The atom of the given name on the connection, asked for and waited for; XCB_ATOM_NONE
// when the server gives none.
inline xcb_atom_t InternAtom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(connection,
                              xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name),
                              nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// The four cardinals of _NET_FRAME_EXTENTS (extents: its atom; left, right, top, bottom) on
// the window, once the window manager has set them there.
inline std::optional<QMargins> FrameExtentsOn(xcb_connection_t *connection, xcb_window_t window,
                                              xcb_atom_t extents)
{
    xcb_get_property_reply_t *reply =
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, window, extents, XCB_ATOM_CARDINAL,
                                                0, 4),
                               nullptr);
    std::optional<QMargins> margins;
    if (reply && reply->type == XCB_ATOM_CARDINAL && reply->format == 32
        && xcb_get_property_value_length(reply) == 16) {
        const auto *v = static_cast<const uint32_t *>(xcb_get_property_value(reply));
        margins = QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
    }
    std::free(reply);
    return margins;
}

} // namespace platform
