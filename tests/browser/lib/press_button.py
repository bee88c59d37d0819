"""Presses a push button of the companion's window through the accessibility tree.

Usage: press_button.py NAME   prints "pressed", or "absent" with the applications seen.
"""
import sys

import pyatspi

APPLICATION = "quorvex"


def find_button(node, name, depth=0):
    if node is None or depth > 40:
        return None
    try:
        if node.getRoleName() == "push button" and node.name == name:
            return node
        children = [node.getChildAtIndex(i) for i in range(node.childCount)]
    except Exception:  # a widget that went away while walking the tree
        return None
    for child in children:
        found = find_button(child, name, depth + 1)
        if found is not None:
            return found
    return None


def main():
    name = sys.argv[1]
    seen = []
    for app in pyatspi.Registry.getDesktop(0):
        if app is None:
            continue
        seen.append(app.name)
        if APPLICATION not in (app.name or "").lower().replace(" ", "").replace("-", ""):
            continue
        button = find_button(app, name)
        if button is not None:
            button.queryAction().doAction(0)
            print("pressed")
            return 0
    print("absent; applications: " + ", ".join(seen))
    return 1


sys.exit(main())
