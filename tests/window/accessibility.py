"""Reading the program's widgets through the accessibility bus (AT-SPI):
which dialogs are open, what they say, where their items are and which one
is selected. Input itself stays real: the test clicks and types through X.

Import this module only once DISPLAY and the session bus are set."""

import pyatspi

from xsession import Failure, poll

ITEM_ROLES = {pyatspi.ROLE_TREE_ITEM, pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_LIST_ITEM}
TREE_ROLES = {pyatspi.ROLE_TREE, pyatspi.ROLE_TREE_TABLE}


def application(pid):
    """The accessible application of process `pid`, once it shows a window."""

    def find():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == pid and app.childCount > 0:
                    return app
            except Exception:
                continue
        return None

    return poll(find, f"process {pid} on the accessibility bus")


def fresh(app):
    """Forgets what the bus client cached, so the next reads are current."""
    app.clear_cache()
    return app


def descendants(root, limit=5000):
    """Every accessible under `root`, breadth first."""
    queue, seen = [root], 0
    while queue and seen < limit:
        node = queue.pop(0)
        seen += 1
        yield node
        try:
            count = node.childCount
        except Exception:
            continue
        for i in range(count):
            try:
                child = node.getChildAtIndex(i)
            except Exception:
                continue
            if child is not None:
                queue.append(child)


def find(root, predicate):
    for node in descendants(root):
        try:
            if predicate(node):
                return node
        except Exception:
            continue
    return None


def find_all(root, predicate):
    found = []
    for node in descendants(root):
        try:
            if predicate(node):
                found.append(node)
        except Exception:
            continue
    return found


def has_state(node, state):
    return node.getState().contains(state)


def extents(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


def centre(node):
    x, y, w, h = extents(node)
    if w <= 0 or h <= 0:
        raise Failure(f"{node.getRoleName()} {node.name!r} is not on screen")
    return x + w // 2, y + h // 2


def top_levels(app, roles, name=None):
    """The app's showing top-level windows of the given roles (and name)."""
    fresh(app)
    windows = []
    for i in range(app.childCount):
        window = app.getChildAtIndex(i)
        try:
            if window is None or window.getRole() not in roles:
                continue
            if name is not None and window.name != name:
                continue
            if has_state(window, pyatspi.STATE_SHOWING):
                windows.append(window)
        except Exception:
            continue
    return windows


def message_boxes(app, caption):
    """Showing message boxes (alerts and dialogs) captioned `caption`, each as
    (window, list of its non-empty label texts)."""
    boxes = []
    for window in top_levels(app, {pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG}, caption):
        texts = [label.name for label in
                 find_all(window, lambda n: n.getRole() == pyatspi.ROLE_LABEL and n.name)]
        boxes.append((window, texts))
    return boxes


def button(window, names):
    found = find(window, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name in names)
    if found is None:
        raise Failure(f"no button named {' or '.join(names)} in {window.name!r}")
    return found


def tree_of(dialog):
    tree = find(dialog, lambda n: n.getRole() in TREE_ROLES
                and has_state(n, pyatspi.STATE_SHOWING))
    if tree is None:
        raise Failure(f"no folder tree in {dialog.name!r}")
    return tree


def items(tree):
    return find_all(tree, lambda n: n.getRole() in ITEM_ROLES and n.name)


def item_named(tree, name):
    for item in items(tree):
        if item.name == name:
            return item
    return None
