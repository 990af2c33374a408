#!/usr/bin/env python3
"""Writes the album's puzzle masks from one shared cut.

    art/Memory/make-tangram-masks.py [OUT_DIR]   (default assets/Drawable/Memory)

tangram_1_mask1 is the whole card: the cover's rectangle with rounded
corners. tangram_4_mask1 .. 4 are four jigsaw pieces (top left, top right,
bottom left, bottom right), each with one tab and one blank, cut from that
card along the same two curves. All are white with the coverage as alpha, at
the cover's pixel size.

The pieces are not drawn as SVG because a renderer's anti-aliasing rounds
each shape on its own: two pieces meeting at a seam then add up to 254 or
256 there. Here coverage is measured once per piece from the same polygons,
and each pixel goes whole to the piece that covers most of it, so the four
alphas add up to the card's alpha exactly and the seams are hard (pieces
drawn one over another show no line between them).

Only the standard library is needed.
"""

import math
import os
import struct
import sys
import zlib

WIDTH, HEIGHT = 960, 640  # the covers' size
CORNER = 40  # the card's corner radius
TAB = 320  # scale of a tab: every tab is the same size whatever its edge's length
WAVE = 7  # the gentle sway of the cut between the tabs
SUBROWS = 16  # vertical samples per pixel; across a row coverage is exact
BEZIER_STEPS = 40

# One tab, in units of TAB: (along the edge from its middle, out of the piece).
# A neck narrower than the head, so neighbouring pieces hook into each other.
TAB_CURVES = [
    ((-0.14, 0.00), (-0.08, 0.00), (-0.05, 0.03), (-0.06, 0.07)),
    ((-0.06, 0.07), (-0.08, 0.11), (-0.14, 0.12), (-0.14, 0.17)),
    ((-0.14, 0.17), (-0.14, 0.23), (-0.07, 0.27), (0.00, 0.27)),
    ((0.00, 0.27), (0.07, 0.27), (0.14, 0.23), (0.14, 0.17)),
    ((0.14, 0.17), (0.14, 0.12), (0.08, 0.11), (0.06, 0.07)),
    ((0.06, 0.07), (0.05, 0.03), (0.08, 0.00), (0.14, 0.00)),
]


def bezier(p0, p1, p2, p3, t):
    u = 1 - t
    return tuple(u * u * u * a + 3 * u * u * t * b + 3 * u * t * t * c + t * t * t * d
                 for a, b, c, d in zip(p0, p1, p2, p3))


def half_edge(origin, along_dir, out_dir, length):
    """The cut along one piece side, from origin, with its tab at the middle
    pointing along out_dir. Straight ends, so the cuts meet cleanly."""
    middle = length / 2
    tab_start = middle + TAB_CURVES[0][0][0] * TAB
    tab_end = middle + TAB_CURVES[-1][-1][0] * TAB
    # The straight stretches are sampled too, so that the sway shows on them.
    local = [(tab_start * i / BEZIER_STEPS, 0.0) for i in range(BEZIER_STEPS)]
    for curve in TAB_CURVES:
        pts = [(middle + a * TAB, n * TAB) for a, n in curve]
        local += [bezier(*pts, i / BEZIER_STEPS) for i in range(BEZIER_STEPS)]
    local += [(tab_end + (length - tab_end) * i / BEZIER_STEPS, 0.0)
              for i in range(BEZIER_STEPS + 1)]
    points = []
    for a, n in local:
        n += WAVE * math.sin(2 * math.pi * a / length)
        points.append((origin[0] + a * along_dir[0] + n * out_dir[0],
                       origin[1] + a * along_dir[1] + n * out_dir[1]))
    points[0] = origin
    points[-1] = (origin[0] + length * along_dir[0], origin[1] + length * along_dir[1])
    return points


def pieces():
    cx, cy = WIDTH / 2, HEIGHT / 2
    # Each piece gets one tab and one blank: 1's tab hooks into 2, 2's into 4,
    # 4's into 3 and 3's into 1.
    h_left = half_edge((0, cy), (1, 0), (0, -1), cx)
    h_right = half_edge((cx, cy), (1, 0), (0, 1), WIDTH - cx)
    v_top = half_edge((cx, 0), (0, 1), (1, 0), cy)
    v_bottom = half_edge((cx, cy), (0, 1), (-1, 0), HEIGHT - cy)
    rev = lambda pts: list(reversed(pts))
    return [
        [(0, 0)] + v_top + rev(h_left)[1:],
        [(cx, 0), (WIDTH, 0), (WIDTH, cy)] + rev(h_right)[1:] + rev(v_top)[1:-1],
        h_left + v_bottom[1:] + [(0, HEIGHT)],
        h_right + [(WIDTH, HEIGHT), (cx, HEIGHT)] + rev(v_bottom)[1:-1],
    ]


def card_span(y):
    """Where the rounded card covers the horizontal line at height y."""
    dy = 0.0
    if y < CORNER:
        dy = CORNER - y
    elif y > HEIGHT - CORNER:
        dy = y - (HEIGHT - CORNER)
    inset = CORNER - math.sqrt(max(0.0, CORNER * CORNER - dy * dy)) if dy else 0.0
    return inset, WIDTH - inset


def edge_buckets(polygon):
    buckets = [[] for _ in range(HEIGHT)]
    for i, (x1, y1) in enumerate(polygon):
        x2, y2 = polygon[(i + 1) % len(polygon)]
        if y1 == y2:
            continue
        low, high = min(y1, y2), max(y1, y2)
        for row in range(max(0, math.floor(low)), min(HEIGHT, math.ceil(high))):
            buckets[row].append((x1, y1, x2, y2))
    return buckets


def add_span(acc, diff, a, b):
    """Adds the coverage of [a, b) on one sample line to a row, exactly."""
    if b <= a:
        return
    ia, ib = int(a), int(b)
    if ia == ib:
        acc[ia] += b - a
        return
    acc[ia] += ia + 1 - a
    diff[ia + 1] += 1
    diff[ib] -= 1
    if ib < WIDTH:
        acc[ib] += b - ib


def coverage():
    polygons = pieces()
    buckets = [edge_buckets(p) for p in polygons]
    card_rows, piece_rows = [], [[] for _ in polygons]
    for row in range(HEIGHT):
        card_acc, card_diff = [0.0] * (WIDTH + 1), [0] * (WIDTH + 2)
        accs = [([0.0] * (WIDTH + 1), [0] * (WIDTH + 2)) for _ in polygons]
        for k in range(SUBROWS):
            y = row + (k + 0.5) / SUBROWS
            left, right = card_span(y)
            add_span(card_acc, card_diff, left, right)
            for bucket, (acc, diff) in zip(buckets, accs):
                xs = sorted(x1 + (y - y1) * (x2 - x1) / (y2 - y1)
                            for x1, y1, x2, y2 in bucket[row]
                            if (y1 <= y < y2) or (y2 <= y < y1))
                for a, b in zip(xs[0::2], xs[1::2]):
                    add_span(acc, diff, max(a, left), min(b, right))
        card_rows.append(finish_row(card_acc, card_diff))
        for rows, (acc, diff) in zip(piece_rows, accs):
            rows.append(finish_row(acc, diff))
    return card_rows, piece_rows


def finish_row(acc, diff):
    out, run = [], 0
    for x in range(WIDTH):
        run += diff[x]
        out.append((acc[x] + run) / SUBROWS)
    return out


def quantise(card_rows, piece_rows):
    """Card alpha by rounding; each pixel goes whole to the piece that covers
    most of it. The seams between pieces are hard on purpose: pieces are
    drawn one over another, and two soft halves laid over each other leave a
    faint line of what is behind (a + (1 - a) * (1 - a) is short of 1). The
    card's own outline stays soft."""
    card = [[min(255, max(0, round(c * 255))) for c in row] for row in card_rows]
    out = [[[0] * WIDTH for _ in range(HEIGHT)] for _ in piece_rows]
    for y in range(HEIGHT):
        for x in range(WIDTH):
            total = card[y][x]
            if total == 0:
                continue
            shares = [rows[y][x] for rows in piece_rows]
            winner = max(range(len(shares)), key=lambda i: shares[i])
            out[winner][y][x] = total
    return card, out


def write_png(path, alpha):
    raw = bytearray()
    for row in alpha:
        raw.append(0)
        for a in row:
            raw += bytes((255, 255, 255, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0)
    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)
    print("made", path, f"({WIDTH}x{HEIGHT})")


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "assets", "Drawable", "Memory")
    os.makedirs(out_dir, exist_ok=True)
    card, out = quantise(*coverage())
    write_png(os.path.join(out_dir, "tangram_1_mask1.png"), card)
    for i, piece in enumerate(out, 1):
        write_png(os.path.join(out_dir, f"tangram_4_mask{i}.png"), piece)


if __name__ == "__main__":
    main()
