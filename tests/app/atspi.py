#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The program's window read and driven through the accessibility bus (AT-SPI), as a
screen reader does: what works on a Wayland session, where no client can send another
keys or read its pixels. One step a run; status 1 when what it looks for is not (yet)
there, so that a script waits by running it again; status 2 on a wrong command line.

  atspi.py controls PID          the window of copy PID and its controls, "role|name" a line
  atspi.py press PID BUTTON      presses the button named BUTTON (in the window or a box)
  atspi.py rows PID LIST         how many rows the list named LIST holds
  atspi.py select PID LIST ROW   selects row ROW (from 0) of the list named LIST
  atspi.py text PID FIELD        the text of the field named FIELD
  atspi.py box PID               the title and text of the box copy PID shows, a line each

Needs the session bus (DBUS_SESSION_BUS_ADDRESS) with the accessibility bus started on it,
and the program started with its accessibility on (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1).
"""
import sys

import pyatspi

# Roles by the words this script uses, whatever AT-SPI's version calls them ("push button"
# in 2.46, "button" in 2.56).
ROLES = {
    pyatspi.ROLE_FRAME: "frame", pyatspi.ROLE_DIALOG: "dialog", pyatspi.ROLE_ALERT: "alert",
    pyatspi.ROLE_PUSH_BUTTON: "button", pyatspi.ROLE_LIST: "list", pyatspi.ROLE_TEXT: "text",
    pyatspi.ROLE_LABEL: "label", pyatspi.ROLE_PANEL: "panel",
}


def role(accessible):
    return ROLES.get(accessible.getRole(), accessible.getRoleName())


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def descendants(accessible):
    for i in range(accessible.childCount):
        child = accessible.getChildAtIndex(i)
        if child is None:
            continue
        yield child
        yield from descendants(child)


def top_levels(pid, roles):
    app = application(pid)
    if app is None:
        return []
    return [w for w in (app.getChildAtIndex(i) for i in range(app.childCount))
            if w is not None and role(w) in roles]


def named(pid, kind, name):
    for window in top_levels(pid, ("frame", "dialog", "alert")):
        for child in descendants(window):
            if role(child) == kind and child.name == name:
                return child
    return None


def main(argv):
    if len(argv) < 3 or not argv[2].isdigit():
        print(__doc__, file=sys.stderr)
        return 2
    command, pid, rest = argv[1], int(argv[2]), argv[3:]
    if command == "controls" and not rest:
        frames = top_levels(pid, ("frame",))
        if not frames:
            return 1
        print(f"frame|{frames[0].name}")
        for child in descendants(frames[0]):
            print(f"{role(child)}|{child.name}")
        return 0
    if command == "box" and not rest:
        boxes = top_levels(pid, ("dialog", "alert"))
        if not boxes:
            return 1
        print(boxes[0].name)
        for child in descendants(boxes[0]):
            if role(child) == "label" and child.name:
                print(child.name)
        return 0
    if command == "press" and len(rest) == 1:
        button = named(pid, "button", rest[0])
        if button is None:
            return 1
        action = button.queryAction()
        press = [i for i in range(action.nActions) if action.getName(i) == "Press"]
        return 0 if press and action.doAction(press[0]) else 1
    if command == "rows" and len(rest) == 1:
        listed = named(pid, "list", rest[0])
        if listed is None:
            return 1
        print(listed.queryTable().nRows)
        return 0
    if command == "select" and len(rest) == 2 and rest[1].isdigit():
        listed = named(pid, "list", rest[0])
        return 0 if listed is not None and listed.queryTable().addRowSelection(int(rest[1])) else 1
    if command == "text" and len(rest) == 1:
        field = named(pid, "text", rest[0])
        if field is None:
            return 1
        print(field.queryText().getText(0, -1))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
