"""Reading the program's widgets through the accessibility bus (AT-SPI):
which dialogs are open, what they say, where their items are and which one
is selected. Input itself stays real: clicks and keys go through X.

Import this module only once DISPLAY and the session bus are set."""

import os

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


def folder_dialogs(app, prompt):
    """The showing folder dialogs: dialogs with a label saying `prompt`."""
    return [dialog for dialog in top_levels(app, {pyatspi.ROLE_DIALOG})
            if find(dialog, lambda n: n.getRole() == pyatspi.ROLE_LABEL and n.name == prompt)]


def type_folder(x, app, prompt, folder, before_ok=None):
    """Picks `folder` in the program's folder dialog (the dialog showing
    `prompt`) as a person would from the keyboard: Ctrl+L, the path typed
    into the path field, Return. The bus tells when the field has the focus
    and holds the whole path; `before_ok` runs just before Return."""
    dialog = poll(lambda: (folder_dialogs(app, prompt) or [None])[0],
                  "the folder dialog with its prompt")

    def path_field():
        fresh(app)
        return find(dialog, lambda n: n.getRole() in (pyatspi.ROLE_ENTRY, pyatspi.ROLE_TEXT)
                    and n.name == "Emplacement")

    def focused():
        field = path_field()
        if field is not None and has_state(field, pyatspi.STATE_FOCUSED):
            return field
        x.xdotool("key", "--clearmodifiers", "ctrl+l")
        return None

    field = poll(focused, "the path field to take the focus on Ctrl+L", interval=0.3)
    seen = []

    def typed():
        text = path_field().queryText()
        seen[:] = [text.getText(0, text.characterCount)]
        return seen[0] == folder

    # xdotool types a character missing from the keyboard map by remapping a
    # spare key for it; on a loaded machine the program may read the key after
    # the map is restored and get another character. Typing again over the
    # whole field is what a person would do too.
    for attempt, delay in enumerate(("30", "80", "200")):
        if attempt:
            x.xdotool("key", "--clearmodifiers", "ctrl+a")
        x.xdotool("type", "--delay", delay, folder)
        try:
            poll(typed, f"the path field to read {folder!r}", timeout=15)
            break
        except Failure:
            if attempt == 2:
                raise Failure(f"the path field reads {seen[0] if seen else None!r}, "
                              f"not {folder!r}")
    if before_ok:
        before_ok()
    x.xdotool("key", "Return")
    poll(lambda: not folder_dialogs(app, prompt), "the folder dialog to close")


def choose_folder(x, app, prompt, folder, before_ok=None):
    """Picks `folder` in the program's folder dialog (the dialog showing
    `prompt`) as a person would: opening the tree down to it, clicking it,
    then OK. The bus tells where each item is and whether the click took;
    `before_ok` runs once the folder is selected."""

    def folder_dialogs():
        return [dialog for dialog in top_levels(app, {pyatspi.ROLE_DIALOG})
                if find(dialog, lambda n: n.getRole() == pyatspi.ROLE_LABEL and n.name == prompt)]

    def click_in_view(tree, item):
        tx, ty, tw, th = extents(tree)
        cx, cy = centre(item)
        if not (tx <= cx < tx + tw and ty <= cy < ty + th):
            raise Failure(f"{item.name!r} lies out of the tree's view")
        x.click(cx, cy)

    dialog = poll(lambda: (folder_dialogs() or [None])[0], "the folder dialog with its prompt")
    names = [part for part in folder.split(os.sep) if part]

    def selected():
        fresh(app)
        tree = tree_of(dialog)
        item = item_named(tree, names[-1])
        if item is not None:
            if has_state(item, pyatspi.STATE_SELECTED):
                return True
            click_in_view(tree, item)
            return False
        # Open the deepest folder on the way that the tree shows.
        for name in reversed(names[:-1]):
            ancestor = item_named(tree, name)
            if ancestor is not None:
                if not has_state(ancestor, pyatspi.STATE_EXPANDED):
                    click_in_view(tree, ancestor)
                    x.xdotool("key", "Right")
                return False
        raise Failure(f"the tree shows none of {names}")

    poll(selected, f"{folder!r} selected in the folder dialog", interval=0.2)
    if before_ok:
        before_ok()
    x.click(*centre(button(dialog, {"OK"})))
    poll(lambda: not folder_dialogs(), "the folder dialog to close")
