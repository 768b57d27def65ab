#!/usr/bin/python3
# The picture windows of one program as a screen reader knows them, through AT-SPI.
#
#   screenreader.py PID
#
# Prints "ready" once it is connected to the accessibility bus (starting that bus if need be).
# Then, for each line on its input, it prints one line for each picture window of process PID,
# in the workspace's order: the window's name, then "active" and "focused" where these hold,
# separated by tabs; and an empty line after them. As a screen reader does, it reads a window's
# name and states when it first meets the window, and from then on learns of changes only from
# the signals the program sends.
import sys

import pyatspi
from gi.repository import GLib

MARKS = (("active", pyatspi.STATE_ACTIVE), ("focused", pyatspi.STATE_FOCUSED))

# What is known of each window met: its name and the marks that hold.
known = {}


def heard(event):
    window = known.get(event.source)
    if window is None:
        return
    if event.type == "object:property-change:accessible-name":
        # The signal says which object was renamed; the new name is read from it.
        window["name"] = event.source.name
        return
    for mark, _ in MARKS:
        if event.type == "object:state-changed:" + mark:
            window[mark] = bool(event.detail1)


def picture_windows(node, found):
    """The frames in the workspace (a layered pane) below node; menus are passed over."""
    for child in node:
        if child is None or child.getRole() in (pyatspi.ROLE_MENU_BAR, pyatspi.ROLE_MENU):
            continue
        if child.getRole() == pyatspi.ROLE_FRAME and node.getRole() == pyatspi.ROLE_LAYERED_PANE:
            found.append(child)
        else:
            picture_windows(child, found)
    return found


def application(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def describe(window):
    if window not in known:
        states = window.getState()
        known[window] = {"name": window.name}
        for mark, state in MARKS:
            known[window][mark] = states.contains(state)
    about = known[window]
    return "\t".join([about["name"]] + [mark for mark, _ in MARKS if about[mark]])


def main():
    pid = int(sys.argv[1])
    # A window's activation comes only to those who listen for windows, as screen readers do.
    pyatspi.Registry.registerEventListener(heard, "object:property-change:accessible-name",
        "object:state-changed", "window:activate", "window:deactivate")
    context = GLib.MainContext.default()
    application(pid)
    print("ready", flush=True)
    for _ in sys.stdin:
        # The signals that came since the last read.
        while context.iteration(False):
            pass
        app = application(pid)
        for window in picture_windows(app, []) if app is not None else []:
            print(describe(window))
        print(flush=True)


if __name__ == "__main__":
    main()
