#!/usr/bin/env python3
"""Checks the help page res/Lumivane.html in headless Chromium.

Chromium is driven through the DevTools protocol over --remote-debugging-pipe
(fd 3: commands to Chromium, fd 4: replies, NUL-terminated JSON), so nothing
beyond the Python standard library is needed.

The page must load without console errors or exceptions, must not fetch
anything outside file: and data:, must carry the expected title and headings,
its table of contents must point at real sections, and it must not overflow
horizontally on a phone-sized or a wide window. Screenshots of each width in
the light scheme, and one in the dark scheme, are written for a human to look at.

Exit status: 0 when every check passes, 1 when a check fails, 2 when the
browser can't be started or driven.
"""

import argparse
import base64
import pathlib
import shutil
import sys
import tempfile

from devtools_pipe import (HEADLESS_FLAGS, BrowserError, DevTools,
                           spawn_with_pipe, stop_browser)

EXPECTED_TITLE = "Lumivane — Aide"
EXPECTED_LANG = "fr"
EXPECTED_H2 = [
    "Sommaire",
    "La fenêtre",
    "Choisir un dossier",
    "Les images affichées",
    "Parcourir les images",
    "Fichiers illisibles",
    "Modifier une image",
    "Ouvrir cette aide",
    "Au clavier",
]
# Texts the page must quote exactly as the program shows them.
EXPECTED_TEXTS = [
    "Sélectionnez un répertoire pour la recherche des images",
    "Format de flux incorrect.",
    "Impossible de lancer InternetExplorer.",
    "sudo apt install kolourpaint",
]
WIDTHS = [375, 1400]
VIEW_HEIGHT = 800
LOAD_TIMEOUT = 30.0
START_TIMEOUT = 30.0


class PageProblems:
    """Collects what the page must never do: log errors, throw, reach the network."""

    def __init__(self, session):
        self.session = session
        self.problems = []
        self.loaded = False

    def __call__(self, message):
        if message.get("sessionId") != self.session:
            return
        method = message.get("method")
        params = message.get("params", {})
        if method == "Page.loadEventFired":
            self.loaded = True
        elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
            texts = [str(a.get("value", a.get("description", ""))) for a in params.get("args", [])]
            self.problems.append("console error: " + " ".join(texts))
        elif method == "Runtime.exceptionThrown":
            details = params.get("exceptionDetails", {})
            text = details.get("exception", {}).get("description") or details.get("text", "")
            self.problems.append("exception: " + text)
        elif method == "Log.entryAdded" and params.get("entry", {}).get("level") == "error":
            entry = params["entry"]
            self.problems.append(f"log error ({entry.get('source')}): {entry.get('text')} {entry.get('url', '')}".rstrip())
        elif method == "Network.requestWillBeSent":
            url = params.get("request", {}).get("url", "")
            if not url.startswith(("file:", "data:")):
                self.problems.append("network request outside file:/data: " + url)


def evaluate(tools, session, expression):
    result = tools.call("Runtime.evaluate",
                        {"expression": expression, "returnByValue": True}, session)
    if "exceptionDetails" in result:
        raise BrowserError(f"evaluation failed: {result['exceptionDetails'].get('text')}")
    return result["result"].get("value")


PAGE_FACTS_JS = r"""(() => {
  const text = el => el.textContent.replace(/\s+/g, ' ').trim();
  const broken = [...document.querySelectorAll('a[href^="#"]')]
    .map(a => a.getAttribute('href'))
    .filter(h => !document.getElementById(decodeURIComponent(h.slice(1))));
  const outside = [...document.querySelectorAll('[src], link[href], a[href]')]
    .map(el => el.getAttribute('src') || el.getAttribute('href'))
    .filter(u => !u.startsWith('#') && !u.startsWith('data:'));
  return {
    title: document.title,
    lang: document.documentElement.lang,
    h1: [...document.querySelectorAll('h1')].map(text),
    h2: [...document.querySelectorAll('h2')].map(text),
    body: text(document.body),
    scripts: document.scripts.length,
    brokenAnchors: broken,
    outsideRefs: outside,
  };
})()"""

# Reports the layout's width and the innermost elements that reach past the
# given width or spill out of their own box, leaving out what lies inside a
# box that scrolls or clips on its own.
OVERFLOW_JS = r"""(limit => {
  const clipped = el => {
    for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
      if (getComputedStyle(p).overflowX !== 'visible') return true;
    }
    return false;
  };
  // Either the box itself reaches past the limit, or its content spills out
  // of a box that doesn't clip it (a long word in a narrow block).
  const sticksOut = el => {
    if (clipped(el)) return false;
    const r = el.getBoundingClientRect();
    const spills = el.clientWidth > 0 && el.scrollWidth > el.clientWidth + 1 &&
                   getComputedStyle(el).overflowX === 'visible';
    return r.width > 0 && (r.right > limit + 0.5 || spills);
  };
  const wide = [...document.body.querySelectorAll('*')]
    .filter(el => sticksOut(el) && ![...el.children].some(sticksOut))
    .map(el => el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') +
               ' "' + el.textContent.trim().slice(0, 40) + '" right=' +
               Math.round(el.getBoundingClientRect().right));
  return {
    innerWidth: window.innerWidth,
    scrollWidth: document.documentElement.scrollWidth,
    wide: wide.slice(0, 10),
  };
})(%d)"""

BACKGROUND_JS = "getComputedStyle(document.body).backgroundColor"


def luminance(css_color):
    parts = css_color[css_color.index("(") + 1:css_color.index(")")].split(",")
    r, g, b = (float(p) for p in parts[:3])
    return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255


def check_facts(facts, failures):
    if facts["title"] != EXPECTED_TITLE:
        failures.append(f"title is {facts['title']!r}, expected {EXPECTED_TITLE!r}")
    if facts["lang"] != EXPECTED_LANG:
        failures.append(f"<html lang> is {facts['lang']!r}, expected {EXPECTED_LANG!r}")
    if len(facts["h1"]) != 1 or not facts["h1"][0]:
        failures.append(f"expected exactly one non-empty h1, found {facts['h1']!r}")
    for heading in EXPECTED_H2:
        if heading not in facts["h2"]:
            failures.append(f"missing h2 {heading!r} (h2 found: {facts['h2']!r})")
    for text in EXPECTED_TEXTS:
        if text not in facts["body"]:
            failures.append(f"page doesn't mention {text!r}")
    if facts["scripts"]:
        failures.append(f"page holds {facts['scripts']} script(s); it must work without any")
    if facts["brokenAnchors"]:
        failures.append(f"links to missing sections: {facts['brokenAnchors']!r}")
    if facts["outsideRefs"]:
        failures.append(f"references to other files or sites: {facts['outsideRefs']!r}")


def screenshot(tools, session, path):
    metrics = tools.call("Page.getLayoutMetrics", session=session)
    size = metrics.get("cssContentSize") or metrics["contentSize"]
    shot = tools.call("Page.captureScreenshot", {
        "format": "png",
        "captureBeyondViewport": True,
        "clip": {"x": 0, "y": 0, "width": size["width"], "height": size["height"], "scale": 1},
    }, session)
    path.write_bytes(base64.b64decode(shot["data"]))


def run_checks(tools, page_url, out_dir):
    failures = []
    target = tools.call("Target.createTarget", {"url": "about:blank"})["targetId"]
    session = tools.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
    problems = PageProblems(session)
    tools.listeners.append(problems)
    for domain in ("Page", "Runtime", "Log", "Network"):
        tools.call(f"{domain}.enable", session=session)

    tools.call("Page.navigate", {"url": page_url}, session)
    tools.pump(lambda: problems.loaded, LOAD_TIMEOUT, "the page's load event")

    check_facts(evaluate(tools, session, PAGE_FACTS_JS), failures)

    backgrounds = {}
    shots = [(w, "light") for w in WIDTHS] + [(WIDTHS[0], "dark")]
    for width, scheme in shots:
        tools.call("Emulation.setEmulatedMedia",
                   {"features": [{"name": "prefers-color-scheme", "value": scheme}]}, session)
        tools.call("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": VIEW_HEIGHT, "deviceScaleFactor": 1,
            "mobile": width < 600,
        }, session)
        layout = evaluate(tools, session, OVERFLOW_JS % width)
        where = f"{width} px, {scheme} scheme"
        if layout["innerWidth"] != width:
            # A phone widens its layout to fit content that is too wide.
            failures.append(f"{where}: the layout grew to {layout['innerWidth']} px, "
                            "so something on the page is too wide")
        if layout["scrollWidth"] > width:
            failures.append(f"{where}: the page is {layout['scrollWidth']} px wide "
                            "and scrolls sideways")
        if layout["wide"]:
            failures.append(f"{where}: too wide: {layout['wide']!r}")
        backgrounds[scheme] = luminance(evaluate(tools, session, BACKGROUND_JS))
        path = out_dir / f"help-{width}-{scheme}.png"
        screenshot(tools, session, path)
        print(f"screenshot: {path}")

    if not backgrounds["light"] > 0.6:
        failures.append(f"light scheme background is not light (luminance {backgrounds['light']:.2f})")
    if not backgrounds["dark"] < 0.25:
        failures.append(f"dark scheme background is not dark (luminance {backgrounds['dark']:.2f})")

    # One more round trip, so that events Chromium sent before it are counted.
    evaluate(tools, session, "0")
    failures.extend(problems.problems)
    return failures


def main():
    repo_root = pathlib.Path(__file__).resolve().parents[2]
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("screenshots", nargs="?", type=pathlib.Path,
                        help="folder for the screenshots (default: a new temporary folder)")
    parser.add_argument("--page", type=pathlib.Path, default=repo_root / "res" / "Lumivane.html",
                        help="the help page to check")
    parser.add_argument("--chromium", default="/usr/bin/chromium",
                        help="the Chromium program to run")
    args = parser.parse_args()

    page = args.page.resolve()
    if not page.is_file():
        print(f"FAIL: help page not found: {page}", file=sys.stderr)
        return 1
    chromium = shutil.which(args.chromium)
    if not chromium:
        print(f"FAIL: Chromium not found ({args.chromium}); install the Debian package "
              "'chromium' (the project's set-up script does).", file=sys.stderr)
        return 2
    out_dir = args.screenshots or pathlib.Path(tempfile.mkdtemp(prefix="lumivane-help-shots-"))
    out_dir.mkdir(parents=True, exist_ok=True)

    profile = tempfile.mkdtemp(prefix="lumivane-help-chromium-")
    log_path = pathlib.Path(profile + ".log")
    proc = tools = None
    try:
        with open(log_path, "wb") as log:
            proc, write_fd, read_fd = spawn_with_pipe(
                [chromium, *HEADLESS_FLAGS, f"--user-data-dir={profile}", "about:blank"], log)
        tools = DevTools(proc, write_fd, read_fd)
        version = tools.call("Browser.getVersion", timeout=START_TIMEOUT)
        print(f"browser: {version.get('product')}")
        failures = run_checks(tools, page.as_uri(), out_dir)
    except BrowserError as error:
        print(f"FAIL: {error}", file=sys.stderr)
        tail = log_path.read_text(errors="replace")[-3000:] if log_path.exists() else ""
        if tail:
            print("chromium's output (end):\n" + tail, file=sys.stderr)
        return 2
    finally:
        if proc is not None:
            stop_browser(proc, tools)
        if tools is not None:
            tools.close()
        shutil.rmtree(profile, ignore_errors=True)
        log_path.unlink(missing_ok=True)

    if failures:
        for failure in failures:
            print(f"FAIL: {failure}", file=sys.stderr)
        print(f"screenshots in {out_dir}", file=sys.stderr)
        return 1
    print(f"OK: {page.name} passed every check; screenshots in {out_dir}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
