"""What a person does with Lumivane, step by step, and what each step must
show. Run by real_window.py inside an X session and a session bus."""

import os
import subprocess

import accessibility as a11y
from fixtures import (recorded_calls, write_bmp, write_garbage, write_png, write_recorder,
                      write_tiff)
from xsession import TIMEOUT, Failure, poll
from following import check_folder_followed

TEAL = (0x00, 0x80, 0x80)
PROMPT = "Sélectionnez un répertoire pour la recherche des images"
CAPTION = "Lumivane"
BANNER_HEIGHT = 78
CLIENT_WIDTH = 1188
# The form description's buttons, in client coordinates: x, y, width, height.
CLOSE_BUTTON = (330, 0, 24, 24)
HELP_BUTTON = (330, 30, 25, 20)
EXPLORE_BUTTON = (325, 56, 96, 20)
# The block that stands in the column for a file that can't be shown.
MARK_SIZE = (320, 60)
# The FUSE file system that blocks on purpose.
BLOCKFS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                       "support", "blockfs.py")
# A point of the banner strip right of its artwork and buttons.
BANNER_GRIP = (700, 40)

# Faults of the program this test knows about, each with where it shows.
# A known fault that no longer shows fails the run, so that it is taken off.
KNOWN_FAULTS = {}


def centre_of(rect):
    x, y, w, h = rect
    return x + w // 2, y + h // 2


class Picture:
    def __init__(self, name, size, colour, writer):
        self.name = name  # bytes: file names may be any bytes
        self.width, self.height = size
        self.colour = colour
        self.writer = writer
        self.top = None

    def write(self, folder):
        self.writer(os.path.join(folder, self.name), self.width, self.height, self.colour)


class Scenario:
    def __init__(self, session, workdir, binary, banner, shots, crashing_decoder=False):
        self.crashing_decoder = crashing_decoder
        self.x = session
        self.banner = banner
        self.workdir = workdir
        self.binary = binary
        self.shots = shots
        self.apps = []
        self.dead_fs = None
        self.faults_seen = set()
        self.notes = []
        self.last_shot = None
        self.home = os.path.join(workdir, "home")
        self.logs = os.path.join(workdir, "calls")
        os.makedirs(self.logs)
        os.makedirs(os.path.join(workdir, "run"), mode=0o700)
        # The start folder holds a blank and non-ASCII characters: the help
        # path must reach the browser exactly.
        self.start = os.path.join(workdir, "départ « n°1 » été")
        os.makedirs(self.start)
        # The help page is looked for there first.
        with open(os.path.join(self.start, "Lumivane.html"), "w", encoding="utf-8") as page:
            page.write("<html></html>\n")
        self.all_tools = os.path.join(workdir, "bin")
        self.no_browser = os.path.join(workdir, "bin-sans-navigateur")
        for folder in (self.all_tools, self.no_browser):
            write_recorder(folder, "kolourpaint", self.logs)
        write_recorder(self.all_tools, "xdg-open", self.logs)
        self._make_folders()

    def _make_folders(self):
        # Both folders lie in the home folder, near the top of the dialog's tree.
        self.good = os.path.join(self.home, "Images d'été \"n°2\" ü")
        self.broken = os.path.join(self.home, "Cassé au milieu")
        os.makedirs(self.good)
        os.makedirs(self.broken)
        # One file of each kind, so the column's order is the kinds' order.
        self.good_pictures = [
            Picture(b"bleu \xff octet.bmp", (120, 60), (0, 0, 255), write_bmp),
            Picture("photo d'été \"n°1\" ü.png".encode(), (100, 50), (255, 0, 0), write_png),
            Picture("large bande.tif".encode(), (1200, 40), (255, 255, 0), write_tiff),
        ]
        for picture in self.good_pictures:
            picture.write(os.fsencode(self.good))
        self.before_broken = Picture(b"avant.bmp", (90, 30), (0, 255, 0), write_bmp)
        self.after_broken = Picture(b"apr\xc3\xa8s.png", (80, 20), (255, 0, 255), write_png)
        for picture in (self.before_broken, self.after_broken):
            picture.write(os.fsencode(self.broken))
        write_garbage(os.path.join(self.broken, "abîmé.gif"))
        # A file the decoder helper dies on (its test-only hook), between two good ones.
        self.crashing = os.path.join(self.home, "Plante au milieu")
        os.makedirs(self.crashing)
        for picture in (self.before_broken, self.after_broken):
            picture.write(os.fsencode(self.crashing))
        with open(os.path.join(self.crashing, "plante.gif"), "wb") as f:
            f.write(b"LUMIVANE-TEST:crash\n" + b"\n" * 64)
        # The file that can't be shown keeps its place as a marked block.
        self.marked_broken = Picture("abîmé.gif".encode(), MARK_SIZE, None, None)
        for column in (self.good_pictures,
                       [self.before_broken, self.marked_broken, self.after_broken]):
            top = 10
            for picture in column:
                picture.top = top
                top += picture.height + 10

    # --- the program --------------------------------------------------------

    def start_app(self, path_folder):
        env = {k: v for k, v in self.x.env.items()
               if not k.startswith(("QT_", "LC_")) and k not in ("SESSION_MANAGER",)}
        env.update(HOME=self.home, XDG_RUNTIME_DIR=os.path.join(self.workdir, "run"),
                   LANG="C.UTF-8", PATH=path_folder, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   QT_ACCESSIBILITY="1")
        log = open(os.path.join(self.workdir, f"app{len(self.apps) + 1}.log"), "wb")
        process = subprocess.Popen([self.binary], cwd=self.start, env=env,
                                   stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        self.apps.append(process)
        self.process = process
        self.app = a11y.application(process.pid)
        self.window = poll(lambda: self._main_window(process.pid), "the main window to map")
        return process

    def _main_window(self, pid):
        for window in self.x.windows_of(pid):
            if self.x.window_name(window).startswith("Lumivane \u2014"):
                return window
        return None

    def stop_apps(self):
        # A read held by the file system keeps its process until let go.
        if self.dead_fs is not None and self.dead_fs.poll() is None:
            self.unmount_dead_storage()
        for process in self.apps:
            if process.poll() is None:
                process.kill()
                process.wait()

    def client_origin(self):
        x, y, _, _ = self.x.client_geometry(self.window)
        return x, y

    def screen_point(self, client_point):
        ox, oy = self.client_origin()
        return ox + client_point[0], oy + client_point[1]

    def click_client(self, client_point, button=1):
        self.x.click(*self.screen_point(client_point), button=button)

    def column_point(self, x, y):
        return x, BANNER_HEIGHT + y

    # --- bookkeeping --------------------------------------------------------

    def check(self, condition, message):
        if not condition:
            raise Failure(message)

    def known_fault(self, key, shows):
        """Records whether a known fault showed; an unknown one fails at once."""
        if shows and key not in KNOWN_FAULTS:
            raise Failure(key)
        if shows:
            self.faults_seen.add(key)
            self.notes.append(f"known fault: {key}: {KNOWN_FAULTS[key]}")

    def passed(self):
        return not (set(KNOWN_FAULTS) - self.faults_seen)

    def summary(self):
        lines = list(self.notes)
        for key in sorted(set(KNOWN_FAULTS) - self.faults_seen):
            lines.append(f"FAIL: the known fault '{key}' no longer shows: take it off KNOWN_FAULTS")
        return "\n".join(lines + ["real_window: " + ("passed" if self.passed() else "failed")])

    def screenshot(self, label):
        self.x.park_pointer()
        shot = self.x.screenshot(label)
        self.last_shot = shot
        self.x.keep(shot, self.shots)
        return shot

    def keep_last_screen(self, label):
        try:
            self.screenshot(label)
        except Exception:
            pass

    def wait_screen(self, label, checker):
        """Takes screenshots until `checker(shot)` passes (it raises Failure)."""

        def attempt():
            shot = self.x.screenshot(label)
            self.last_shot = shot
            checker(shot)
            return shot

        self.x.park_pointer()
        shot = poll(attempt, f"the screen to show {label}", interval=0.2)
        self.x.keep(shot, self.shots)
        return shot

    # --- the run --------------------------------------------------------------

    def run(self):
        self.start_app(self.all_tools + os.pathsep + os.environ.get("PATH", ""))
        self.check_geometry()
        self.wait_screen("fenetre", self.check_look)
        self.check_drags()
        self.explore(self.good)
        self.wait_screen("images", lambda shot: self.check_column(shot, self.good_pictures, []))
        self.check_widened()
        self.check_picture_clicks(self.good, self.good_pictures)
        self.check_double_click(self.good, self.good_pictures[1], self.good_pictures[0])
        self.check_accessible_pictures(self.good, self.good_pictures)
        check_folder_followed(self, self.good, self.good_pictures)
        self.check_help()
        self.check_broken_folder()
        if self.crashing_decoder:
            self.check_crashing_decoder()
        if self.mount_dead_storage():
            self.check_folder_that_blocks()
            self.close_while_blocked()
        else:
            self.close_and_check_exit()
        self.start_app(self.no_browser)
        self.check_missing_browser()
        self.close_and_check_exit()

    def check_geometry(self):
        screen_height = self.x.height

        def placed():
            fx, fy, fw, fh = self.x.frame_geometry(self.window)
            if (fx, fy) != (0, 0):
                raise Failure(f"the frame lies at ({fx}, {fy}), not (0, 0)")
            if fh != screen_height:
                raise Failure(f"outer height {fh}, not the screen's {screen_height}")
            _, _, cw, _ = self.x.client_geometry(self.window)
            if cw != CLIENT_WIDTH:
                raise Failure(f"client width {cw}, not {CLIENT_WIDTH}")
            return True

        poll(placed, "the window at (0, 0) with the screen's height")

    def check_look(self, shot):
        ox, oy = self.client_origin()
        self.check_banner(shot, ox, oy)
        for x in range(440, CLIENT_WIDTH, 40):
            for y in (2, BANNER_HEIGHT // 2, BANNER_HEIGHT - 2, BANNER_HEIGHT + 300, 900):
                if shot.at(ox + x, oy + y) != TEAL:
                    raise Failure(f"client ({x}, {y}) is {shot.at(ox + x, oy + y)}, not teal")
        buttons = (CLOSE_BUTTON, HELP_BUTTON, EXPLORE_BUTTON)
        for bx, by, bw, bh in buttons:
            drawn = sum(shot.at(ox + x, oy + y) != TEAL
                        for x in range(bx, bx + bw) for y in range(by, by + bh))
            if drawn < bw * bh // 10:
                raise Failure(f"the button at ({bx}, {by}) shows almost nothing")
        # Right of the artwork, the strip shows only the three buttons.
        for x in range(313, 440):
            for y in range(0, BANNER_HEIGHT):
                inside = any(bx <= x < bx + bw and by <= y < by + bh for bx, by, bw, bh in buttons)
                if not inside and shot.at(ox + x, oy + y) != TEAL:
                    raise Failure(f"client ({x}, {y}) shows something outside the buttons")

    def check_banner(self, shot, ox, oy):
        if not hasattr(self, "banner_rgba"):
            self.banner_rgba = self.x.run_bytes("convert", self.banner, "-depth", "8", "rgba:-")
        rgba = self.banner_rgba
        matched = total = 0
        for y in range(BANNER_HEIGHT):
            for x in range(313):
                i = (y * 313 + x) * 4
                r, g, b, a = rgba[i:i + 4]
                expected = tuple(round((c * a + t * (255 - a)) / 255) for c, t in zip((r, g, b), TEAL))
                got = shot.at(ox + x, oy + y)
                total += 1
                matched += all(abs(e - v) <= 3 for e, v in zip(expected, got))
        if matched < total * 0.99:
            raise Failure(f"the banner matches its picture at {matched} of {total} pixels")

    def check_drags(self):
        # Each button drags by a different distance; the three add up to
        # nothing, so the window ends where it started.
        for button, delta in ((1, (150, 120)), (2, (-100, 60)), (3, (-50, -180))):
            self.drag(button, delta)
        fx, fy, _, _ = self.x.frame_geometry(self.window)
        self.check((fx, fy) == (0, 0), f"after the drags the frame lies at ({fx}, {fy})")

    def drag(self, button, delta):
        fx, fy, _, _ = self.x.frame_geometry(self.window)
        target = (fx + delta[0], fy + delta[1])
        grip = self.screen_point(BANNER_GRIP)
        end = (grip[0] + delta[0], grip[1] + delta[1])
        self.x.xdotool("mousemove", "--sync", *grip)
        self.x.xdotool("mousedown", button)
        jiggle = [0]

        def moved():
            # The window manager moves the window on pointer motion only.
            jiggle[0] ^= 1
            self.x.xdotool("mousemove", end[0] + jiggle[0], end[1])
            self.x.xdotool("mousemove", *end)
            self.x.barrier()
            now = self.x.frame_geometry(self.window)[:2]
            if now != target:
                raise Failure(f"the frame lies at {now}")
            return True

        poll(moved, f"a drag with button {button} to move the window to {target}")
        self.x.xdotool("mouseup", button)
        # Once the button is up, the window must no longer follow the pointer.
        self.x.xdotool("mousemove", end[0] + 25, end[1] + 15)
        self.x.barrier()
        after = self.x.frame_geometry(self.window)[:2]
        stuck = after != target
        self.known_fault(f"drag with button {button} goes on after release", stuck)
        if stuck:
            # Bring the window back where the drag left it and end the move.
            self.x.xdotool("mousemove", *end)
            self.x.barrier()
            self.x.xdotool("click", 1)
            self.x.barrier()
            self.check(self.x.frame_geometry(self.window)[:2] == target,
                       f"could not end the move of button {button}")

    def explore(self, folder):
        self.click_client(centre_of(EXPLORE_BUTTON))
        a11y.type_folder(self.x, self.app, PROMPT, folder, lambda: self.screenshot("dialogue"))

    def check_column(self, shot, shown, absent):
        ox, oy = self.client_origin()
        for picture in shown:
            left, top = self.column_point(10, picture.top)
            right, bottom = left + min(picture.width, 1100) - 1, top + picture.height - 1
            for x, y in ((left, top), (right, top), (left, bottom), (right, bottom),
                         ((left + right) // 2, (top + bottom) // 2)):
                got = shot.at(ox + x, oy + y)
                if got != picture.colour:
                    raise Failure(f"{picture.name!r}: client ({x}, {y}) is {got}, "
                                  f"not {picture.colour}")
            for x, y in ((left - 5, top), (left, bottom + 5)):
                if shot.at(ox + x, oy + y) != TEAL:
                    raise Failure(f"{picture.name!r}: no teal margin at client ({x}, {y})")
        for picture in absent:
            x, y = self.column_point(10 + picture.width // 2, picture.top + picture.height // 2)
            if shot.at(ox + x, oy + y) == picture.colour:
                raise Failure(f"{picture.name!r} is shown, but must not be")

    def check_widened(self):
        widest = max(p.width for p in self.good_pictures)
        poll(lambda: self.x.frame_geometry(self.window)[2] == widest + 55,
             f"the window to widen to {widest + 55}")

    def check_picture_clicks(self, folder, pictures):
        for picture in pictures:
            x, y = self.column_point(10 + min(picture.width, 1000) // 2,
                                     picture.top + picture.height // 2)
            self.expect_call("kolourpaint", [os.fsencode(folder) + b"/" + picture.name],
                             lambda: self.click_client((x, y)))

    def check_double_click(self, folder, picture, then):
        """A double-click on a picture starts the paint program once: a click
        on another picture afterwards is the very next start."""
        x, y = self.screen_point(self.column_point(10 + picture.width // 2,
                                                   picture.top + picture.height // 2))
        before = len(recorded_calls(self.logs, "kolourpaint"))
        self.x.xdotool("mousemove", "--sync", x, y)
        self.x.xdotool("click", "--repeat", 2, "--delay", 60, 1)
        self.x.barrier()
        poll(lambda: len(recorded_calls(self.logs, "kolourpaint")) > before,
             "kolourpaint to be started by the double-click")
        self.check_picture_clicks(folder, [then])
        calls = recorded_calls(self.logs, "kolourpaint")[before:]
        expected = [[os.fsencode(folder) + b"/" + p.name] for p in (picture, then)]
        self.check(calls == expected, f"after a double-click and a click: {calls!r}")

    def check_accessible_pictures(self, folder, pictures):
        """Each picture is an image on the accessibility bus, named by its
        file, where the screen shows it, and pressing it opens it."""
        ox, oy = self.client_origin()
        for picture in pictures:
            try:
                name = picture.name.decode()
            except UnicodeDecodeError:
                continue
            node = poll(lambda: a11y.find(a11y.fresh(self.app), lambda n: n.getRole()
                                          == a11y.pyatspi.ROLE_IMAGE and n.name == name),
                        f"the picture {name!r} on the accessibility bus")
            left, top = self.column_point(10, picture.top)
            expected = (ox + left, oy + top, picture.width, picture.height)
            self.check(a11y.extents(node) == expected,
                       f"{name!r} lies at {a11y.extents(node)}, not {expected}")
            self.expect_call("kolourpaint", [os.fsencode(folder) + b"/" + picture.name],
                             lambda: node.queryAction().doAction(0))

    def expect_call(self, program, arguments, action):
        before = len(recorded_calls(self.logs, program))
        action()
        calls = poll(lambda: (lambda c: c if len(c) > before else None)(
            recorded_calls(self.logs, program)), f"{program} to be started")
        self.check(len(calls) == before + 1, f"{program} started {len(calls) - before} times")
        self.check(calls[-1] == arguments,
                   f"{program} got {calls[-1]!r}, expected {arguments!r}")

    def check_help(self):
        page = os.fsencode(self.start) + b"/Lumivane.html"
        self.expect_call("xdg-open", [page], lambda: self.click_client(centre_of(HELP_BUTTON)))

    def check_broken_folder(self):
        self.explore(self.broken)
        # The box names the file under the message; the pass goes on past it.
        damaged = os.path.join(self.broken, "abîmé.gif")
        boxes = self.wait_box(["Format de flux incorrect.", f"Fichier\u00a0: {damaged}"])
        self.check(len(boxes) == 1, f"{len(boxes)} error boxes instead of one")
        self.screenshot("erreur")
        self.dismiss(boxes[0][0])
        self.wait_screen("dossier-casse", lambda shot: self.check_column(
            shot, [self.before_broken, self.after_broken], self.good_pictures))
        self.check_picture_clicks(self.broken,
                                  [self.before_broken, self.marked_broken, self.after_broken])
        self.check(not a11y.message_boxes(self.app, CAPTION), "a second error box appeared")

    def check_crashing_decoder(self):
        # The helper dies on the file: one box names it, the window stays, and
        # the pictures around it show.
        self.explore(self.crashing)
        crashing = os.path.join(self.crashing, "plante.gif")
        boxes = self.wait_box(["Format de flux incorrect.",
                               f"Fichier\u00a0: {crashing}\n"
                               "Cause\u00a0: le d\u00e9codeur s\u2019est arr\u00eat\u00e9"])
        self.check(len(boxes) == 1, f"{len(boxes)} error boxes instead of one")
        self.screenshot("decodeur-plante")
        self.dismiss(boxes[0][0])
        self.check(self.process.poll() is None, "the window went down with its decoder")
        self.wait_screen("dossier-plante", lambda shot: self.check_column(
            shot, [self.before_broken, self.after_broken], self.good_pictures))

    def wait_box(self, texts):
        def shown():
            boxes = a11y.message_boxes(self.app, CAPTION)
            for _, labels in boxes:
                if labels != texts:
                    raise Failure(f"a box says {labels!r}, expected {texts!r}")
            return boxes

        return poll(shown, f"a box captioned {CAPTION!r} saying {texts!r}")

    def dismiss(self, box):
        self.x.click(*a11y.centre(a11y.button(box, {"OK"})))
        poll(lambda: not a11y.message_boxes(self.app, CAPTION), "the box to close")

    def check_missing_browser(self):
        self.click_client(centre_of(HELP_BUTTON))
        boxes = self.wait_box(["Impossible de lancer InternetExplorer."])
        self.check(len(boxes) == 1, f"{len(boxes)} boxes instead of one")
        self.screenshot("sans-navigateur")
        self.dismiss(boxes[0][0])
        self.check(self.process.poll() is None, "the program ended after the message")

    # --- storage that doesn't answer ---------------------------------------

    def mount_dead_storage(self):
        """Mounts, in the home folder, a FUSE file system whose block-list*
        folders never answer until released (tests/support/blockfs.py).
        False, with a note saying why, where FUSE is not available."""
        self.dead = os.path.join(self.home, "lent")
        self.dead_control = os.path.join(self.workdir, "lent-controle")
        source = os.path.join(self.workdir, "lent-source")
        for folder in (self.dead, self.dead_control, source):
            os.makedirs(folder, exist_ok=True)
        for name in ("block-list-echap", "block-list-fermeture"):
            os.makedirs(os.path.join(source, name))
        if not os.path.exists("/dev/fuse"):
            self.notes.append("dead storage: skipped: /dev/fuse is missing")
            return False
        if subprocess.run(["/usr/bin/python3", "-c", "import fusepy"]).returncode != 0:
            self.notes.append("dead storage: skipped: python3-fusepy is missing")
            return False
        self.dead_fs = subprocess.Popen(["/usr/bin/python3", BLOCKFS, source, self.dead,
                                         self.dead_control], stdin=subprocess.DEVNULL)
        try:
            poll(lambda: os.path.exists(os.path.join(self.dead_control, "ready")),
                 "the FUSE file system to answer")
        except Failure:
            self.notes.append("dead storage: skipped: the FUSE file system could not be mounted")
            self.unmount_dead_storage()
            return False
        return True

    def unmount_dead_storage(self):
        open(os.path.join(self.dead_control, "release"), "w").close()
        subprocess.run(["fusermount", "-u", "-z", self.dead], stderr=subprocess.DEVNULL)
        try:
            self.dead_fs.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.dead_fs.kill()

    def wait_blocked(self, name):
        poll(lambda: os.path.exists(os.path.join(self.dead_control, "blocked-" + name)),
             f"the read of {name} to block")

    def check_folder_that_blocks(self):
        """While the folder doesn't answer the window answers: the help
        button works; Escape gives the listing up, and the next Exploration
        works as ever."""
        self.explore(os.path.join(self.dead, "block-list-echap"))
        self.wait_blocked("block-list-echap")
        self.screenshot("lecture-bloquee")
        self.check_help()
        self.x.xdotool("key", "Escape")
        self.explore(self.good)
        self.wait_screen("images-apres-echap",
                         lambda shot: self.check_column(shot, self.good_pictures, []))

    def close_while_blocked(self):
        """The close button closes the window while its folder is stuck;
        the process ends, with exit code 0, once the read is let go."""
        self.explore(os.path.join(self.dead, "block-list-fermeture"))
        self.wait_blocked("block-list-fermeture")
        self.click_client(centre_of(CLOSE_BUTTON))
        poll(lambda: not self.x.windows_of(self.process.pid), "the window to go", timeout=5)
        self.unmount_dead_storage()
        try:
            status = self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end once the stuck read was let go")
        self.check(status == 0, f"the program ended with exit code {status}")

    def close_and_check_exit(self):
        self.click_client(centre_of(CLOSE_BUTTON))
        try:
            status = self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure("the close button did not end the program")
        self.check(status == 0, f"the program ended with exit code {status}")

