#!/usr/bin/env python3
"""Crop a rigged model's layer pictures to the pixels they draw.

    scripts/crop-layers.py assets/Models/Oru.json [more models...]

Every drawable of the model whose picture is a PNG is cut to the bounding
box of its pixels that are not fully transparent, and its "canvasRect" in
the model file is moved and sized to match, so it lands on the same canvas
pixels as before. A drawable that turns keeps its old turning point as an
explicit "pivot". A fresh render (a PNG as large as its rectangle's canvas
share, uncut) and an already cut picture are both handled; a picture that
is already tight is left alone. Needs only the Python standard library.
"""

import json
import struct
import sys
import zlib
from pathlib import Path

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def fail(message):
    print(f"crop-layers: {message}", file=sys.stderr)
    sys.exit(1)


def read_png(path):
    """(width, height, rows) of an 8-bit RGBA PNG, rows as bytearrays."""
    data = path.read_bytes()
    if not data.startswith(PNG_SIGNATURE):
        fail(f"{path}: not a PNG")
    pos = len(PNG_SIGNATURE)
    idat = bytearray()
    width = height = None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos : pos + 4])
        kind = data[pos + 4 : pos + 8]
        body = data[pos + 8 : pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour != 6 or interlace != 0:
                fail(f"{path}: only 8-bit RGBA without interlace is handled")
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    if width is None:
        fail(f"{path}: no IHDR")
    raw = zlib.decompress(bytes(idat))
    stride = width * 4
    rows = []
    previous = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        line = bytearray(raw[start + 1 : start + 1 + stride])
        if kind == 1:
            for i in range(4, stride):
                line[i] = (line[i] + line[i - 4]) & 0xFF
        elif kind == 2:
            for i in range(stride):
                line[i] = (line[i] + previous[i]) & 0xFF
        elif kind == 3:
            for i in range(stride):
                left = line[i - 4] if i >= 4 else 0
                line[i] = (line[i] + ((left + previous[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                a = line[i - 4] if i >= 4 else 0
                b = previous[i]
                c = previous[i - 4] if i >= 4 else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
        elif kind != 0:
            fail(f"{path}: unknown row filter {kind}")
        rows.append(line)
        previous = line
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return (
            struct.pack(">I", len(body))
            + kind
            + body
            + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
        )

    raw = bytearray()
    for line in rows:
        # "Sub" rows: cheap to make and small for flat art.
        raw.append(1)
        out = bytearray(line)
        for i in range(len(line) - 1, 3, -1):
            out[i] = (line[i] - line[i - 4]) & 0xFF
        raw += out
    tmp = path.with_suffix(".png.tmp")
    tmp.write_bytes(
        PNG_SIGNATURE
        + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
        + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
        + chunk(b"IEND", b"")
    )
    tmp.replace(path)


def drawn_bounds(width, height, rows):
    """(x0, y0, x1, y1) of the pixels with any alpha, or None when none has."""
    x0, y0, x1, y1 = width, height, -1, -1
    for y, line in enumerate(rows):
        alphas = line[3::4]
        if not any(alphas):
            continue
        first = next(i for i, a in enumerate(alphas) if a)
        last = width - 1 - next(i for i, a in enumerate(reversed(alphas)) if a)
        x0, x1 = min(x0, first), max(x1, last)
        y0, y1 = min(y0, y), y
    return None if x1 < 0 else (x0, y0, x1 + 1, y1 + 1)


def drawables(node):
    for component in node.get("components", []):
        if component.get("kind") == "RigDrawable":
            yield component
    for child in node.get("children", []):
        yield from drawables(child)


def canvas_of(model):
    for component in model.get("components", []):
        if component.get("kind") == "RigModel":
            return component.get("canvas")
    return None


def crop_model(model_path, assets):
    model = json.loads(model_path.read_text())
    canvas = canvas_of(model)
    changed = 0
    for drawable in drawables(model):
        picture = drawable.get("picture", "")
        png = assets / (picture + ".png")
        rect = drawable.get("canvasRect")
        if not picture or not png.is_file() or not rect:
            continue
        width, height, rows = read_png(png)
        if canvas and [width, height] == canvas and rect[2:] != canvas:
            # Rendered again at the whole canvas: it sits where a layer starts.
            rect = [0, 0, canvas[0], canvas[1]]
            drawable["canvasRect"] = rect
            changed += 1
        bounds = drawn_bounds(width, height, rows)
        if bounds is None:
            # Nothing drawn: one clear pixel keeps the layer valid and cheap.
            bounds = (0, 0, 1, 1)
        x0, y0, x1, y1 = bounds
        if (x0, y0, x1, y1) == (0, 0, width, height):
            continue
        # Canvas pixels per picture pixel, as the rig stretches it.
        sx, sy = rect[2] / width, rect[3] / height
        turns = any(b.get("effect") == "rotate" for b in drawable.get("bindings", []))
        if turns and "pivot" not in drawable:
            drawable["pivot"] = [rect[0] + rect[2] / 2, rect[1] + rect[3] / 2]
        drawable["canvasRect"] = [
            rect[0] + x0 * sx,
            rect[1] + y0 * sy,
            (x1 - x0) * sx,
            (y1 - y0) * sy,
        ]
        drawable["canvasRect"] = [
            int(v) if float(v).is_integer() else v for v in drawable["canvasRect"]
        ]
        write_png(png, x1 - x0, y1 - y0, [line[x0 * 4 : x1 * 4] for line in rows[y0:y1]])
        print(f"cropped {picture}: {width}x{height} -> {x1 - x0}x{y1 - y0} at ({x0}, {y0})")
        changed += 1
    if changed:
        model_path.write_text(json.dumps(model, indent=1, ensure_ascii=False) + "\n")
    print(f"crop-layers: {model_path.name}: {changed} cropped")


def main(argv):
    if not argv or argv[0] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if argv else 1
    for name in argv:
        model_path = Path(name).resolve()
        if not model_path.is_file():
            fail(f"no model file {name}")
        # Models live in <assets>/Models/; pictures are named from <assets>.
        crop_model(model_path, model_path.parent.parent)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
