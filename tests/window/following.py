"""The shown column follows its folder: a picture saved again in another
colour, a file added and one removed, while the window shows the column.
A step of the real-window scenario (scenario.py)."""

import os
import time

from fixtures import write_png
from xsession import Failure


def check_folder_followed(scenario, folder, pictures):
    """`pictures` are shown in `folder`, in column order, the view at the top:
    the second is saved again in another colour, in place; then a file that
    sorts after the first joins and the last leaves. Each shows without the
    view moving; how long the new colour took is noted."""
    first, edited, last = pictures[0], pictures[1], pictures[-1]
    folder_bytes = os.fsencode(folder)

    original = edited.colour
    edited.colour = (0, 200, 0)
    written = time.monotonic()
    edited.write(folder_bytes)
    scenario.wait_screen("suivi-couleur", lambda shot: scenario.check_column(shot, pictures, []))
    scenario.notes.append(f"the new colour of a picture saved again showed after "
                          f"{time.monotonic() - written:.2f} s (screenshots included)")

    # Sorts right after the first picture: same kind as the edited one,
    # and a name before it.
    added = type(edited)(b"a ajout\xc3\xa9e.png", (70, 30), (255, 0, 255), write_png)
    added.write(folder_bytes)
    os.remove(os.path.join(folder_bytes, last.name))
    now = [first, added] + [p for p in pictures[1:] if p is not last]
    top = first.top
    tops = {}
    for picture in now:
        tops[id(picture)] = picture.top
        picture.top = top
        top += picture.height + 10
    gone_top = top

    def shows(shot):
        scenario.check_column(shot, now, [])
        ox, oy = scenario.client_origin()
        x, y = scenario.column_point(10 + last.width // 2, gone_top + last.height // 2)
        if shot.at(ox + x, oy + y) == last.colour:
            raise Failure(f"{last.name!r} still shows after its file was removed")

    scenario.wait_screen("suivi-ajout-retrait", shows)
    # Put back as the rest of the run expects the folder.
    os.remove(os.path.join(folder_bytes, added.name))
    edited.colour = original
    edited.write(folder_bytes)
    last.write(folder_bytes)
    for picture in now:
        picture.top = tops[id(picture)]
    for picture in pictures:
        if picture.top is None:
            raise Failure("a picture lost its place")
