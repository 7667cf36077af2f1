# Reads the running Zandrel window through AT-SPI: the roles and names a
# screen reader announces, before and after a switch started through the
# button's accessible action. Exits non-zero on the first difference.
import sys
import time

import pyatspi

SWITCHED_NAME = "Geänderte Loks/Changed locos"
LOCO_LIST_NAME = "Loks im aktuellen Verzeichnis:"
MSTS_STATUS = "Diese Loks sollten jetzt kompatibel zum MSTS sein:"


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "Zandrel":
            return app
    return None


def descendants(node):
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is None:
            continue
        yield child
        yield from descendants(child)


def named(app, role):
    return [(node, node.name) for node in descendants(app) if node.getRoleName() == role]


def wait_for(what, check, seconds=45):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            found = check()
        except Exception:  # the tree changes under the reader while the window builds
            found = None
        if found:
            return found
        time.sleep(0.2)
    sys.exit(f"not seen within {seconds} s: {what}")


app = wait_for("the Zandrel application", application)
lists = wait_for("the two lists", lambda: (lambda found: found if len(found) == 2 else None)(named(app, "list")))
names = [name for _, name in lists]
if names != [LOCO_LIST_NAME, SWITCHED_NAME]:
    sys.exit(f"the lists are named {names!r}")
buttons = [name for _, name in named(app, "push button")]
if buttons != ["-> MSTS", "-> BinPatch", "Ende/Exit"]:
    sys.exit(f"the buttons are named {buttons!r}")
labels = [name for _, name in named(app, "label")]
if labels.count("") != 2:
    sys.exit(f"the status lines are not empty before a switch: {labels!r}")

msts = next(node for node, name in named(app, "push button") if name == "-> MSTS")
msts.queryAction().doAction(0)
switched = lists[1][0]
wait_for("the switched list named by its status line", lambda: switched.name == MSTS_STATUS)
print("AT-SPI names and roles as expected:", names, buttons)
