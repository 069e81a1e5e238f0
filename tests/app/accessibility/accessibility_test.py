#!/usr/bin/python3
"""The window as a screen reader meets it: walks its accessible tree over AT-SPI, checks the
name and role of every control and region, presses the start button through its accessible
action, and reads the status line and a finished cell through the accessibility interfaces.

Run under a display and a session bus of its own:
  xvfb-run -a dbus-run-session -- accessibility_test.py WINDOW SERVER RESPONDER
"""

import json
import os
import random
import re
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

WINDOW, SERVER, RESPONDER = sys.argv[1:4]
TOKEN = os.urandom(16).hex()
# Every wait ends: the program's own limit is the test's time limit, which is longer.
PATIENCE_S = 60


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def pump_until(condition, what, seconds=PATIENCE_S):
    """Lets AT-SPI's events arrive until `condition` holds."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        while context.iteration(False):
            pass
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    fail("timed out waiting for " + what)


def start_server(work, node):
    nodes = os.path.join(work, "nodes.json")
    with open(nodes, "w", encoding="utf-8") as out:
        json.dump([{"name": "Alpha", "ip": node}], out)
    log = open(os.path.join(work, "server.log"), "w+", encoding="utf-8")
    server = subprocess.Popen(
        [SERVER, "--nodes", nodes, "--listen", "127.0.0.1:0", "--db", ":memory:"],
        env=dict(os.environ, MONITOR_SERVER_TOKEN=TOKEN), stdout=log, stderr=subprocess.STDOUT)

    def origin():
        log.seek(0)
        found = re.search(r" listening on (http://127\.0\.0\.1:\d+)$", log.read(), re.M)
        return found and found.group(1)

    return server, pump_until(origin, "the monitor server's listening line", 30)


def text_of(accessible):
    text = accessible.queryText()
    return text.getText(0, text.characterCount)


def walk(accessible, found):
    found.append(accessible)
    for index in range(accessible.childCount):
        child = accessible.getChildAtIndex(index)
        if child is not None:
            walk(child, found)
    return found


def the_one(accessibles, role, name):
    matches = [a for a in accessibles if a.getRoleName() == role and a.name == name]
    if len(matches) != 1:
        fail(f"{len(matches)} accessibles with role {role!r} and name {name!r}")
    return matches[0]


def main():
    work = tempfile.mkdtemp(prefix="accessibility-")
    node = f"127.{random.randint(20, 220)}.{random.randint(1, 250)}.{random.randint(1, 250)}"
    children = []
    try:
        server, origin = start_server(work, node)
        children.append(server)
        children.append(subprocess.Popen(
            [RESPONDER, "--listen", node + ":25565"], stdout=subprocess.DEVNULL))

        announced = []

        def on_text_inserted(event):
            if event.source and event.source.getRoleName() == "status bar":
                announced.append(event.any_data)

        pyatspi.Registry.registerEventListener(on_text_inserted, "object:text-changed:insert")

        # libxkbcommon-x11 hands strndup a buffer without a terminator, which strndup allows
        # and AddressSanitizer's strict string checks do not: the one check left off here.
        sanitizer = os.environ.get("ASAN_OPTIONS", "") + ":strict_string_checks=0"
        window = subprocess.Popen(
            [WINDOW, "-server", origin, "--lang", "en"],
            env=dict(os.environ, MONITOR_AGENT_TOKEN=TOKEN, QT_QPA_PLATFORM="xcb",
                     QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", ASAN_OPTIONS=sanitizer))
        children.append(window)

        def application():
            desktop = pyatspi.Registry.getDesktop(0)
            for index in range(desktop.childCount):
                candidate = desktop.getChildAtIndex(index)
                if candidate is not None and candidate.name == "vexal-monitor":
                    return candidate
            return None

        app = pump_until(application, "the window on the accessibility bus")

        def loaded():
            tree = walk(app, [])
            buttons = [a for a in tree if a.getRoleName() == "push button"
                       and a.name == "Run checks"]
            return tree if buttons else None

        tree = pump_until(loaded, "the node list to load")

        # Every control and region of the window, by its role and name; a description where
        # the name alone does not say what it does.
        expected = [
            ("table", "Nodes", "One row per node"),
            ("table column header", "Node", None),
            ("table column header", "MTR", None),
            ("table column header", "TCP :25565", None),
            ("table column header", "Minecraft :25565", None),
            ("status bar", "Status", None),
            ("progress bar", "Checks done", None),
            ("label", "Time left", None),
            ("label", "Report link", None),
            ("push button", "Copy link", "Puts the report link on the clipboard."),
            ("push button", "Discard upload", "Drops the results that could not be uploaded."),
            ("push button", "Run checks", None),
            ("label", "Network checks", None),
            ("label", "127.0.0.1:" + origin.rsplit(":", 1)[1], "Monitor server"),
        ]
        for role, name, description in expected:
            accessible = the_one(tree, role, name)
            if description and not accessible.description.startswith(description):
                fail(f"{role} {name!r} describes itself as {accessible.description!r}")
            print(f"ok: {role} {name!r} {accessible.description!r}")
        for accessible in tree:
            role = accessible.getRoleName()
            if role in ("push button", "table", "status bar", "progress bar", "label") \
                    and not accessible.name:
                fail(f"a {role} without a name")
            if role == "frame":
                fail("an unnamed frame: decoration should say it is a separator")

        status = the_one(tree, "status bar", "Status")
        if text_of(status) != "1 nodes ready.":
            fail(f"the status line reads {text_of(status)!r}")
        print(f"ok: status line reads {text_of(status)!r}")

        start = the_one(tree, "push button", "Run checks")
        action = start.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        press = names.index("Press") if "Press" in names else 0
        before = len(announced)
        action.doAction(press)
        print(f"ok: pressed {start.name!r} through its action {names[press]!r}")

        pump_until(lambda: text_of(status) == "Results uploaded.", "the run to be uploaded")
        print(f"ok: status line reads {text_of(status)!r}")
        pump_until(lambda: announced[-1:] == ["Results uploaded."], "the status change's announcement")
        # Each message once, in order; the node's six stage reports are one announcement.
        run = announced[before:]
        if run != ["Refreshing nodes\u2026", "Checking Alpha (1 of 1)\u2026", "Uploading results\u2026",
                   "Results uploaded."]:
            fail(f"announced {run!r}")
        print(f"ok: announced {run!r}")

        table = the_one(walk(app, []), "table", "Nodes").queryTable()
        cell = table.getAccessibleAt(0, 2)
        if not re.fullmatch(r"Alpha, TCP, \d+\.\d ms", cell.name):
            fail(f"the TCP cell reads {cell.name!r}")
        print(f"ok: a finished cell reads {cell.name!r} ({cell.description!r})")
        first = table.getAccessibleAt(0, 0)
        if first.name != f"Alpha, host {node}":
            fail(f"the node cell reads {first.name!r}")
        print(f"ok: the node cell reads {first.name!r}")

        tree = walk(app, [])
        link = the_one(tree, "label", "Report link")
        if not re.fullmatch(re.escape(origin) + r"/report/[A-Za-z0-9_-]+", link.description):
            fail(f"the report link describes itself as {link.description!r}")
        print(f"ok: report link {link.description!r}")
        copy = the_one(tree, "push button", "Copy link").queryAction()
        copy.doAction(0)
        pump_until(lambda: text_of(status) == "Report link copied.", "the link to be copied")
        print(f"ok: status line reads {text_of(status)!r}")
    finally:
        for child in reversed(children):
            child.terminate()
            try:
                child.wait(10)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
    print("PASS")


main()
