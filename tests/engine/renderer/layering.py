#!/usr/bin/env python3
"""Holds the renderer's layers: gl <- assets <- frame <- start-up, each including only the layers below it.

Every #include "..." under src/engine/renderer/ is resolved to the folder it names; a folder's layer is that
of its first component (assets/image is assets). The test fails on an include from a layer into one above
it, on a file outside start-up that includes all three of gl, assets and frame, and on a folder in no layer.

  layering.py SOURCE_DIR            check, exit status 1 on a violation
  layering.py SOURCE_DIR --graph    print the include graph ("count from -> to") by folder, then by layer
"""
import os
import re
import sys

GL, ASSETS, FRAME, STARTUP = 0, 1, 2, 3
LAYER_NAMES = {GL: "gl", ASSETS: "assets", FRAME: "frame", STARTUP: "start-up"}
# Folders of renderer/ by layer; the public headers at the top (Renderer.h and its records) belong to none.
LAYERS = {"gl": GL, "assets": ASSETS, "frame": FRAME, "startup": STARTUP}
TOP = "(top)"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(relative):
    """The folder of a path below renderer/: its directory, TOP for renderer/*.h."""
    directory = os.path.dirname(relative)
    return directory.replace(os.sep, "/") if directory else TOP


def layer_of(folder):
    """The layer of a folder: that of its first component (assets/image is assets)."""
    return LAYERS.get(folder.split("/")[0])


def folder_of_include(name, including_folder, renderer_dir):
    """The renderer folder an include names, TOP for renderer/*.h, None outside the renderer."""
    if name.startswith("renderer/"):
        return folder_of(name[len("renderer/"):])
    local = os.path.join(renderer_dir, "" if including_folder == TOP else including_folder, name)
    if os.path.exists(local):
        return folder_of(os.path.relpath(local, renderer_dir))
    if os.path.exists(os.path.join(renderer_dir, name)):
        return folder_of(name)
    return None


def includes(renderer_dir):
    """(file, its folder, included folder) for every renderer include under renderer_dir."""
    for root, _, files in os.walk(renderer_dir):
        for file in sorted(files):
            if not file.endswith((".h", ".cpp")):
                continue
            path = os.path.join(root, file)
            folder = folder_of(os.path.relpath(path, renderer_dir))
            with open(path, encoding="utf-8", errors="replace") as source:
                for line in source:
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = folder_of_include(match.group(1), folder, renderer_dir)
                    if target is not None:
                        yield os.path.relpath(path, renderer_dir), folder, target


def violations(renderer_dir):
    found = []
    reached = {}
    for path, folder, target in includes(renderer_dir):
        if TOP in (folder, target):
            continue
        source_layer, target_layer = layer_of(folder), layer_of(target)
        if target_layer is not None:
            reached.setdefault(path, set()).add(target_layer)
        if folder == target:
            continue
        if source_layer is None or target_layer is None:
            found.append(f"{path}: includes {target}/, and {folder if source_layer is None else target}/ is in no layer")
            continue
        if target_layer > source_layer:
            found.append(f"{path}: {LAYER_NAMES[source_layer]} includes {target}/, which is above it")
    for path, layers in sorted(reached.items()):
        if {GL, ASSETS, FRAME} <= layers and layer_of(folder_of(path)) != STARTUP:
            found.append(f"{path}: includes all three layers but is not start-up code")
    return found


def graph(renderer_dir):
    edges = {}
    for _, folder, target in includes(renderer_dir):
        if folder != target and folder != TOP:
            edges[(folder, target)] = edges.get((folder, target), 0) + 1
    lines = [f"{count:7d} {a} -> {b}" for (a, b), count in sorted(edges.items())]
    # The same edges between layers (the public headers at the top as themselves).
    layers = {}
    for (a, b), count in edges.items():
        key = tuple(LAYER_NAMES.get(layer_of(f), f) if f != TOP else TOP for f in (a, b))
        layers[key] = layers.get(key, 0) + count
    lines.append("layers:")
    lines += [f"{count:7d} {a} -> {b}" for (a, b), count in sorted(layers.items())]
    return lines


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    renderer_dir = os.path.join(sys.argv[1], "src", "engine", "renderer")
    if "--graph" in sys.argv[2:]:
        print("\n".join(graph(renderer_dir)))
        return 0
    found = violations(renderer_dir)
    for line in found:
        print(line)
    print(f"{0 if found else 1} passed, {1 if found else 0} failed")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
