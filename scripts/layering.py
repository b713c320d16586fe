#!/usr/bin/env python3
"""Checks that the libraries under src/ keep to the table of what each may link.

Every file belongs to the library of its folder (src/link's connectdialog.* to link_ui). Its
#include "..." lines are resolved to the library of the header, its #include <Q...> lines to
the Qt module of the header, and src/*/CMakeLists.txt's target_link_libraries lines are read
too. It fails when a library includes or links what it may not, when core, link or audio touch
QtWidgets or QtGui, or when the includes between libraries run in a circle.

Usage: layering.py ROOT [--qt-headers DIR]
"""

import argparse
import os
import re
import subprocess
import sys

# What each library may link: libraries of the program (and what they link in turn, as CMake's
# PUBLIC links pass it on) and outside ones.
TABLE = {
    "core": ([], ["QtCore"]),
    "store": (["core"], ["QtCore"]),
    "link": (["core", "store"], ["QtCore", "QtNetwork", "QtSerialPort"]),
    "audio": ([], ["QtCore", "ALSA"]),
    "decode": ([], ["QtCore", "libdw"]),
    "widgets": (["core"], ["QtWidgets"]),
    "link_ui": (["link", "widgets"], ["QtWidgets", "QtSerialPort"]),
    "views": (["core", "store", "widgets", "decode"], ["QtWidgets"]),
    "video": (["audio", "widgets", "core"], ["QtWidgets"]),
    "plot": (["core", "widgets"], ["QtWidgets", "QCustomPlot"]),
    "app": (["core", "store", "link", "audio", "widgets", "link_ui", "views", "video", "plot",
             "decode"], ["QtWidgets", "QtNetwork", "QtSerialPort"]),
}
# Libraries that must stay free of the user interface.
NO_GUI = {"core", "store", "link", "audio", "decode"}
# Outside libraries a library keeps to itself (linked PRIVATE): not passed on to its users.
PRIVATE = {"ALSA", "libdw"}
# A Qt module brings the ones it is built on.
IMPLIES = {"QtWidgets": ["QtGui"], "QtGui": ["QtCore"], "QtNetwork": ["QtCore"],
           "QtSerialPort": ["QtCore"], "QCustomPlot": ["QtWidgets", "QtPrintSupport"],
           "QtPrintSupport": ["QtWidgets"]}
# Headers and CMake targets of the outside libraries that are no Qt module.
OUTSIDE_HEADERS = {"qcustomplot.h": "QCustomPlot"}
OUTSIDE_PREFIXES = {"alsa/": "ALSA", "elfutils/": "libdw"}
OUTSIDE_TARGETS = {"QCustomPlotQt6::QCustomPlotQt6": "QCustomPlot", "ALSA::ALSA": "ALSA",
                   "PkgConfig::LIBDW": "libdw"}
ALWAYS_LINKED = {"tracewell_settings"}  # the shared compile settings, no code

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
LINK = re.compile(r"target_link_libraries\s*\(([^)]*)\)", re.S)


def target(library):
    return "tracewell_" + library


def closure(library):
    """The libraries the library links, directly or through the ones it links."""
    seen = []
    stack = list(TABLE[library][0])
    while stack:
        lib = stack.pop()
        if lib not in seen:
            seen.append(lib)
            stack.extend(TABLE[lib][0])
    return set(seen)


def expand(modules):
    result = set()
    stack = list(modules)
    while stack:
        module = stack.pop()
        if module not in result:
            result.add(module)
            stack.extend(IMPLIES.get(module, []))
    return result


def allowed_modules(library):
    modules = set(TABLE[library][1])
    for lib in closure(library):
        modules.update(m for m in TABLE[lib][1] if m not in PRIVATE)
    return expand(modules)


def qt_headers_root(given):
    if given:
        return given
    try:
        out = subprocess.run(["qmake6", "-query", "QT_INSTALL_HEADERS"], capture_output=True,
                             text=True, check=True).stdout.strip()
        if out and os.path.isdir(out):
            return out
    except (OSError, subprocess.CalledProcessError):
        pass
    for candidate in ("/usr/include/x86_64-linux-gnu/qt6", "/usr/include/aarch64-linux-gnu/qt6",
                      "/usr/include/qt6"):
        if os.path.isdir(os.path.join(candidate, "QtCore")):
            return candidate
    return None


def qt_module_map(root):
    """Header name (as written in <...>) to the Qt modules that provide it."""
    modules = {}
    for module in sorted(os.listdir(root)):
        folder = os.path.join(root, module)
        if not module.startswith("Qt") or not os.path.isdir(folder):
            continue
        modules.setdefault(module, set()).add(module)
        for name in os.listdir(folder):
            if os.path.isfile(os.path.join(folder, name)):
                modules.setdefault(name, set()).add(module)
                modules.setdefault(module + "/" + name, set()).add(module)
    return modules


def library_of(relpath):
    """The library of a file given relative to src/, None outside the table."""
    parts = relpath.split("/")
    if len(parts) < 2:
        return None
    folder, name = parts[0], parts[-1]
    if folder == "link" and name.startswith("connectdialog."):
        return "link_ui"
    return folder if folder in TABLE else None


def find_cycle(edges):
    """One circle in the graph {library: {library, ...}} as a list of libraries, or None."""
    state = {}
    path = []

    def visit(node):
        state[node] = "open"
        path.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == "open":
                return path[path.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        path.pop()
        state[node] = "done"
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def check(root, qt_root):
    src = os.path.join(root, "src")
    errors = []
    files = {}  # relative path under src/ -> library
    headers = {}  # file name -> [relative paths]
    for folder, _, names in os.walk(src):
        for name in names:
            rel = os.path.relpath(os.path.join(folder, name), src).replace(os.sep, "/")
            if name.endswith(SOURCE_SUFFIXES):
                library = library_of(rel)
                if library is None:
                    errors.append(f"src/{rel}: not in a library of the table")
                    continue
                files[rel] = library
                headers.setdefault(name, []).append(rel)

    qt_modules = qt_module_map(qt_root)
    edges = {}  # library -> {library: first include that makes the edge}
    for rel, library in sorted(files.items()):
        with open(os.path.join(src, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
        may_link = closure(library)
        modules = allowed_modules(library)
        for kind, name in INCLUDE.findall(text):
            where = f"src/{rel}: #include {kind}{name}{'>' if kind == '<' else kind}"
            if kind == '"':
                found = headers.get(os.path.basename(name), [])
                local = os.path.normpath(os.path.join(os.path.dirname(rel), name))
                if local in files:
                    found = [local]
                if len(found) > 1:
                    errors.append(f"{where}: the name is ambiguous ({', '.join(found)})")
                    continue
                if not found:
                    continue  # generated or outside src/ (moc output)
                other = files[found[0]]
                if other == library:
                    continue
                edges.setdefault(library, {}).setdefault(other, where)
                if other not in may_link:
                    errors.append(f"{where}: a header of {target(other)}, which {target(library)}"
                                  f" may not link (it may link "
                                  f"{', '.join(sorted(map(target, may_link))) or 'no library'})")
                continue
            module = OUTSIDE_HEADERS.get(name)
            for prefix, lib in OUTSIDE_PREFIXES.items():
                if name.startswith(prefix):
                    module = lib
            provided = {module} if module else qt_modules.get(name)
            if not provided:
                continue  # the C++ library or the system
            if provided & modules:
                continue
            shown = "/".join(sorted(provided))
            if library in NO_GUI and provided & {"QtWidgets", "QtGui"}:
                errors.append(f"{where}: {target(library)} links no Widgets and no Gui, and "
                              f"this header is {shown}")
            else:
                errors.append(f"{where}: {shown}, which {target(library)} may not link "
                              f"(it may use {', '.join(sorted(modules))})")

    cycle = find_cycle({lib: set(others) for lib, others in edges.items()})
    if cycle:
        steps = [f"{target(a)} -> {target(b)} ({edges[a][b]})" for a, b in zip(cycle, cycle[1:])]
        errors.append("the includes between libraries run in a circle:\n    "
                      + "\n    ".join(steps))

    errors.extend(check_links(src))
    return errors, len(files)


def check_links(src):
    errors = []
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder, "CMakeLists.txt")
        if not os.path.isfile(path):
            continue
        with open(path, encoding="utf-8") as f:
            text = re.sub(r"#[^\n]*", "", f.read())
        for args in LINK.findall(text):
            words = args.split()
            if not words or not words[0].startswith("tracewell_"):
                continue
            library = words[0][len("tracewell_"):]
            if library not in TABLE:
                continue  # the program and tools, which are no library of the table
            may_link = closure(library)
            modules = allowed_modules(library)
            where = f"src/{folder}/CMakeLists.txt: {words[0]} links"
            for word in words[1:]:
                if word in ("PUBLIC", "PRIVATE", "INTERFACE") or word in ALWAYS_LINKED:
                    continue
                if word.startswith("tracewell_"):
                    other = word[len("tracewell_"):]
                    if other not in may_link:
                        errors.append(f"{where} {word}, which the table does not let it link")
                elif word.startswith("Qt6::"):
                    if "Qt" + word[len("Qt6::"):] not in modules:
                        errors.append(f"{where} {word}, which the table does not let it link")
                elif OUTSIDE_TARGETS.get(word) not in modules:
                    errors.append(f"{where} {word}, which the table does not let it link")
    return errors


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root", help="the source tree (holds src/)")
    parser.add_argument("--qt-headers", help="Qt's include folder (default: qmake6's)")
    options = parser.parse_args()
    qt_root = qt_headers_root(options.qt_headers)
    if not qt_root:
        print("layering: Qt's headers not found (install qt6-base-dev or give --qt-headers)",
              file=sys.stderr)
        return 2
    errors, count = check(options.root, qt_root)
    if errors:
        for error in errors:
            print("layering: " + error, file=sys.stderr)
        print(f"layering: {len(errors)} problem(s) in the libraries' layers", file=sys.stderr)
        return 1
    print(f"layering: {count} files, every library keeps to what it may link")
    return 0


if __name__ == "__main__":
    sys.exit(main())
