#!/usr/bin/python3
"""Draws the editor artwork: resources/img/bkg.png and resources/img/button.png.

Regenerate (from the repository root, or anywhere):
    apt-get install -y python3-cairo python3-fonttools
    /usr/bin/python3 resources/make_artwork.py

The output is deterministic: the brushed-metal grain comes from a fixed seed and
all text is drawn as outlines taken from resources/ELEKTRA_.ttf (the editor's
own font), so no system font is involved.

Layout of the 256 x 256 editor that the artwork is made for:
    loudness readout  x 15..115,  y 139..189  (text drawn by the plug-in, orange)
    switch            x 140..240, y 139..189  (button.png, 100 x 50 per frame)
    version label     x 178..236, y 232..252  (text drawn by the plug-in, white)
Nothing in bkg.png writes text inside those three boxes.

button.png holds two 100 x 50 frames stacked vertically: the upper one is the
switch off, the lower one the switch on.
"""

import math
import os
import random
import struct
import zlib

import cairo
from fontTools.pens.basePen import BasePen
from fontTools.ttLib import TTFont

HERE = os.path.dirname(os.path.abspath(__file__))
FONT_PATH = os.path.join(HERE, "ELEKTRA_.ttf")
IMG_DIR = os.path.join(HERE, "img")

PRODUCT = "VadrikNUBA"
PRODUCT_SUFFIX = "Send"

ACCENT = (1.0, 205 / 255.0, 64 / 255.0)      # the readout's orange-yellow
ACCENT_DEEP = (0.93, 0.55, 0.12)

READOUT = (15, 139, 115, 189)
SWITCH = (140, 139, 240, 189)
VERSION = (178, 232, 236, 252)


# --------------------------------------------------------------------------
# Text as outlines from the shipped font
# --------------------------------------------------------------------------

class _CairoPathPen(BasePen):
    """Appends glyph outlines (font units, y up) to a cairo path."""

    def __init__(self, glyph_set, ctx):
        super().__init__(glyph_set)
        self.ctx = ctx

    def _moveTo(self, p):
        self.ctx.move_to(*p)

    def _lineTo(self, p):
        self.ctx.line_to(*p)

    def _curveToOne(self, p1, p2, p3):
        self.ctx.curve_to(p1[0], p1[1], p2[0], p2[1], p3[0], p3[1])

    def _qCurveToOne(self, p1, p2):
        # Quadratic segment raised to a cubic one.
        p0 = self._getCurrentPoint()
        c1 = (p0[0] + 2.0 / 3.0 * (p1[0] - p0[0]), p0[1] + 2.0 / 3.0 * (p1[1] - p0[1]))
        c2 = (p2[0] + 2.0 / 3.0 * (p1[0] - p2[0]), p2[1] + 2.0 / 3.0 * (p1[1] - p2[1]))
        self.ctx.curve_to(c1[0], c1[1], c2[0], c2[1], p2[0], p2[1])

    def _closePath(self):
        self.ctx.close_path()


class OutlineFont:
    def __init__(self, path):
        self.font = TTFont(path)
        self.glyphs = self.font.getGlyphSet()
        self.cmap = self.font.getBestCmap()
        self.hmtx = self.font["hmtx"]
        self.upem = self.font["head"].unitsPerEm
        os2 = self.font["OS/2"]
        self.cap_height = getattr(os2, "sCapHeight", 0) or 0.7 * self.upem

    def _names(self, text):
        return [self.cmap.get(ord(ch), ".notdef") for ch in text]

    def width(self, text, size, tracking=0.0):
        scale = size / self.upem
        names = self._names(text)
        w = sum(self.hmtx[n][0] for n in names) * scale
        return w + tracking * max(len(names) - 1, 0)

    def path(self, ctx, text, x, baseline, size, tracking=0.0):
        """Adds the text's outlines to ctx's path, left edge at x."""
        scale = size / self.upem
        pen_x = x
        for name in self._names(text):
            ctx.save()
            ctx.translate(pen_x, baseline)
            ctx.scale(scale, -scale)
            self.glyphs[name].draw(_CairoPathPen(self.glyphs, ctx))
            ctx.restore()
            pen_x += self.hmtx[name][0] * scale + tracking

    def cap_offset(self, size):
        return self.cap_height * size / self.upem


FONT = None


def text(ctx, s, x, baseline, size, rgba, align="left", tracking=0.0, emboss=None):
    """Fills one line of text. align: left, center or right of x.

    emboss: optional (dy, rgba) drawn first, a one-pixel engraving highlight or shadow.
    """
    w = FONT.width(s, size, tracking)
    if align == "center":
        x -= w / 2.0
    elif align == "right":
        x -= w
    if emboss is not None:
        dy, erg = emboss
        ctx.new_path()
        FONT.path(ctx, s, x, baseline + dy, size, tracking)
        ctx.set_source_rgba(*erg)
        ctx.fill()
    ctx.new_path()
    FONT.path(ctx, s, x, baseline, size, tracking)
    ctx.set_source_rgba(*rgba)
    ctx.fill()
    return w


# --------------------------------------------------------------------------
# Shapes
# --------------------------------------------------------------------------

def rounded_rect(ctx, x, y, w, h, r):
    ctx.new_sub_path()
    ctx.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    ctx.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    ctx.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    ctx.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    ctx.close_path()


def vgrad(y0, y1, stops):
    g = cairo.LinearGradient(0, y0, 0, y1)
    for off, rgba in stops:
        g.add_color_stop_rgba(off, *rgba)
    return g


def screw(ctx, cx, cy, angle):
    r = 4.2
    # seat shadow
    ctx.arc(cx + 0.4, cy + 0.8, r + 1.0, 0, 2 * math.pi)
    ctx.set_source_rgba(0, 0, 0, 0.55)
    ctx.fill()
    g = cairo.RadialGradient(cx - 1.5, cy - 1.8, 0.3, cx, cy, r)
    g.add_color_stop_rgb(0.0, 0.78, 0.79, 0.81)
    g.add_color_stop_rgb(0.55, 0.46, 0.47, 0.50)
    g.add_color_stop_rgb(1.0, 0.22, 0.23, 0.25)
    ctx.arc(cx, cy, r, 0, 2 * math.pi)
    ctx.set_source(g)
    ctx.fill()
    # cross recess
    ctx.save()
    ctx.translate(cx, cy)
    ctx.rotate(angle)
    ctx.set_line_width(1.2)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    for a in (0.0, math.pi / 2):
        dx, dy = math.cos(a) * 2.6, math.sin(a) * 2.6
        ctx.move_to(-dx, -dy)
        ctx.line_to(dx, dy)
    ctx.set_source_rgba(0.08, 0.08, 0.09, 0.9)
    ctx.stroke()
    ctx.restore()


def recess(ctx, x, y, w, h, r, depth=1.0):
    """A window sunk into the panel: dark outer lip, light lower edge."""
    # light catch on the lower/right lip
    rounded_rect(ctx, x - 1, y - 1, w + 2, h + 2.6, r + 1)
    ctx.set_source_rgba(1, 1, 1, 0.10 * depth)
    ctx.fill()
    # dark upper lip
    rounded_rect(ctx, x - 1, y - 1.4, w + 2, h + 2, r + 1)
    ctx.set_source_rgba(0, 0, 0, 0.75 * depth)
    ctx.fill()


# --------------------------------------------------------------------------
# PNG output
# --------------------------------------------------------------------------

def write_rgba_png(surface, path):
    """Writes an ARGB32 surface as 8-bit RGBA (colour type 6), not interlaced.

    cairo's own writer drops the alpha channel of an opaque image (colour
    type 2); the editor's loader is given RGBA in every case, so the file is
    written here.
    """
    surface.flush()
    w, h, stride = surface.get_width(), surface.get_height(), surface.get_stride()
    data = bytes(surface.get_data())
    rows = bytearray()
    for y in range(h):
        rows.append(0)  # filter: none
        for x in range(w):
            # native-endian 32-bit premultiplied ARGB (little-endian: B, G, R, A)
            px, = struct.unpack_from("=I", data, y * stride + 4 * x)
            a = px >> 24
            r, g, b = (px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF
            if a == 0:
                r = g = b = 0
            elif a < 255:
                r = min(255, (r * 255 + a // 2) // a)
                g = min(255, (g * 255 + a // 2) // a)
                b = min(255, (b * 255 + a // 2) // a)
            rows += bytes((r, g, b, a))

    def chunk(tag, body):
        return (struct.pack(">I", len(body)) + tag + body
                + struct.pack(">I", zlib.crc32(tag + body) & 0xFFFFFFFF))

    ihdr = struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
           + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(png)


# --------------------------------------------------------------------------
# Background
# --------------------------------------------------------------------------

def draw_background(path):
    W = H = 256
    surf = cairo.ImageSurface(cairo.FORMAT_ARGB32, W, H)
    ctx = cairo.Context(surf)
    rng = random.Random(0x5E4D)

    # Panel body: dark anodised metal, lighter towards the top.
    ctx.rectangle(0, 0, W, H)
    ctx.set_source(vgrad(0, H, [(0.0, (0.200, 0.208, 0.224, 1)),
                                (0.55, (0.150, 0.156, 0.170, 1)),
                                (1.0, (0.105, 0.110, 0.120, 1))]))
    ctx.fill()

    # Brushed grain: fine horizontal streaks of random brightness.
    ctx.set_line_width(1.0)
    for y in range(H):
        for _ in range(3):
            x0 = rng.uniform(-60, W)
            length = rng.uniform(30, 180)
            light = rng.random() < 0.5
            a = rng.uniform(0.012, 0.045)
            ctx.move_to(x0, y + 0.5)
            ctx.line_to(x0 + length, y + 0.5)
            ctx.set_source_rgba(1, 1, 1, a) if light else ctx.set_source_rgba(0, 0, 0, a * 1.6)
            ctx.stroke()

    # Soft sheen across the upper half.
    g = cairo.RadialGradient(96, -40, 10, 96, -40, 230)
    g.add_color_stop_rgba(0.0, 1, 1, 1, 0.10)
    g.add_color_stop_rgba(1.0, 1, 1, 1, 0.0)
    ctx.rectangle(0, 0, W, H)
    ctx.set_source(g)
    ctx.fill()

    # ---- title strip -----------------------------------------------------
    ctx.rectangle(0, 0, W, 44)
    ctx.set_source(vgrad(0, 44, [(0.0, (0.055, 0.058, 0.066, 0.92)),
                                 (1.0, (0.085, 0.089, 0.100, 0.92))]))
    ctx.fill()
    # accent hairline under the strip, then a bevel
    ctx.rectangle(0, 44, W, 1)
    lg = cairo.LinearGradient(0, 0, W, 0)
    lg.add_color_stop_rgba(0.0, *ACCENT_DEEP, 0.0)
    lg.add_color_stop_rgba(0.25, *ACCENT_DEEP, 0.85)
    lg.add_color_stop_rgba(0.75, *ACCENT, 0.85)
    lg.add_color_stop_rgba(1.0, *ACCENT, 0.0)
    ctx.set_source(lg)
    ctx.fill()
    ctx.rectangle(0, 45, W, 1)
    ctx.set_source_rgba(1, 1, 1, 0.07)
    ctx.fill()

    # product name: "VadrikNUBA" in light metal, "Send" in the accent colour
    size = 21
    base = 27
    w1 = FONT.width(PRODUCT, size, 0.2)
    w2 = FONT.width(PRODUCT_SUFFIX, size, 0.2)
    gap = 5
    x = (W - (w1 + gap + w2)) / 2.0
    text(ctx, PRODUCT, x, base, size, (0.90, 0.91, 0.93, 1), tracking=0.2,
         emboss=(1.0, (0, 0, 0, 0.8)))
    text(ctx, PRODUCT_SUFFIX, x + w1 + gap, base, size, (*ACCENT, 1), tracking=0.2,
         emboss=(1.0, (0, 0, 0, 0.8)))
    text(ctx, "LOUDNESS  TRANSMITTER", W / 2.0, 39, 7, (0.62, 0.64, 0.68, 1),
         align="center", tracking=1.6)

    # ---- emblem: a source dot radiating arcs --------------------------------
    cx, cy = 128, 86
    glow = cairo.RadialGradient(cx, cy, 0, cx, cy, 46)
    glow.add_color_stop_rgba(0.0, *ACCENT, 0.10)
    glow.add_color_stop_rgba(1.0, *ACCENT, 0.0)
    ctx.arc(cx, cy, 46, 0, 2 * math.pi)
    ctx.set_source(glow)
    ctx.fill()
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    for i, r in enumerate((11, 19, 27)):
        for side in (0, math.pi):
            a0 = side - 0.62
            a1 = side + 0.62
            # engraved: dark stroke, light offset below
            ctx.new_path()
            ctx.arc(cx, cy + 0.9, r, a0, a1)
            ctx.set_line_width(2.4)
            ctx.set_source_rgba(1, 1, 1, 0.06)
            ctx.stroke()
            ctx.new_path()
            ctx.arc(cx, cy, r, a0, a1)
            ctx.set_line_width(2.2)
            ctx.set_source_rgba(*ACCENT, 0.78 - 0.2 * i)
            ctx.stroke()
    ctx.new_path()
    ctx.arc(cx, cy, 4.2, 0, 2 * math.pi)
    rg = cairo.RadialGradient(cx - 1.2, cy - 1.2, 0.2, cx, cy, 4.2)
    rg.add_color_stop_rgb(0, 1.0, 0.95, 0.75)
    rg.add_color_stop_rgb(1, *ACCENT_DEEP)
    ctx.set_source(rg)
    ctx.fill()

    # engraved tagline under the emblem
    text(ctx, "EBU R128  \u00b7  MOMENTARY  400 ms", W / 2.0, 124, 7.5,
         (0.55, 0.57, 0.61, 1), align="center", tracking=0.9,
         emboss=(1.0, (0, 0, 0, 0.6)))

    # ---- control section plate ----------------------------------------------
    # a slightly darker sunken plate carrying both controls
    rounded_rect(ctx, 7, 128.5, 242, 85, 6)
    ctx.set_source_rgba(0, 0, 0, 0.22)
    ctx.fill()
    rounded_rect(ctx, 7.5, 129, 241, 84, 5.5)
    ctx.set_line_width(1.0)
    ctx.set_source(vgrad(129, 213, [(0, (0, 0, 0, 0.55)), (1, (1, 1, 1, 0.09))]))
    ctx.stroke()

    # readout window (text drawn by the plug-in inside 15..115 x 139..189)
    L, T, R, B = READOUT
    recess(ctx, L - 2, T - 2, (R - L) + 4, (B - T) + 4, 4)
    rounded_rect(ctx, L - 2, T - 2, (R - L) + 4, (B - T) + 4, 4)
    ctx.set_source(vgrad(T, B, [(0.0, (0.030, 0.026, 0.020, 1)),
                                (0.5, (0.048, 0.040, 0.028, 1)),
                                (1.0, (0.026, 0.022, 0.018, 1))]))
    ctx.fill()
    # faint ghost segments behind the digits and a warm inner glow
    ig = cairo.RadialGradient((L + R) / 2, (T + B) / 2, 2, (L + R) / 2, (T + B) / 2, 60)
    ig.add_color_stop_rgba(0.0, *ACCENT, 0.06)
    ig.add_color_stop_rgba(1.0, *ACCENT, 0.0)
    rounded_rect(ctx, L - 2, T - 2, (R - L) + 4, (B - T) + 4, 4)
    ctx.set_source(ig)
    ctx.fill()
    # scan lines
    for yy in range(T - 1, B + 2, 2):
        ctx.rectangle(L - 1, yy, (R - L) + 2, 1)
    ctx.set_source_rgba(0, 0, 0, 0.18)
    ctx.fill()
    # inner shadow along the top edge, glass reflection
    rounded_rect(ctx, L - 2, T - 2, (R - L) + 4, 8, 4)
    ctx.set_source(vgrad(T - 2, T + 6, [(0, (0, 0, 0, 0.7)), (1, (0, 0, 0, 0))]))
    ctx.fill()
    ctx.move_to(L - 1, T - 1)
    ctx.line_to(R + 1, T - 1)
    ctx.line_to(R + 1, T + 9)
    ctx.curve_to(R - 30, T + 15, L + 30, T + 8, L - 1, T + 17)
    ctx.close_path()
    ctx.set_source(vgrad(T, T + 17, [(0, (1, 1, 1, 0.07)), (1, (1, 1, 1, 0.0))]))
    ctx.fill()

    # captions of the readout: outside its box
    text(ctx, "LOUDNESS", (L + R) / 2.0, 135, 7, (0.70, 0.72, 0.76, 1),
         align="center", tracking=1.4, emboss=(1.0, (0, 0, 0, 0.6)))
    text(ctx, "LUFS", (L + R) / 2.0, 201.5, 8.5, (*ACCENT, 0.9), align="center", tracking=1.6,
         emboss=(1.0, (0, 0, 0, 0.6)))

    # switch socket: the button bitmap sits on top of it
    L, T, R, B = SWITCH
    rounded_rect(ctx, L - 3, T - 3, (R - L) + 6, (B - T) + 6, 10)
    ctx.set_source_rgba(0, 0, 0, 0.55)
    ctx.fill()
    rounded_rect(ctx, L - 2.5, T - 2.5, (R - L) + 5, (B - T) + 5, 9.5)
    ctx.set_line_width(1.0)
    ctx.set_source(vgrad(T - 3, B + 3, [(0, (0, 0, 0, 0.6)), (1, (1, 1, 1, 0.12))]))
    ctx.stroke()
    text(ctx, "TRANSMIT", (L + R) / 2.0, 135, 7, (0.70, 0.72, 0.76, 1),
         align="center", tracking=1.4, emboss=(1.0, (0, 0, 0, 0.6)))
    text(ctx, "TO RECEIVER", (L + R) / 2.0, 201, 7, (0.55, 0.57, 0.61, 1),
         align="center", tracking=1.4, emboss=(1.0, (0, 0, 0, 0.6)))

    # ---- footer ----------------------------------------------------------
    ctx.rectangle(0, 222, W, 1)
    ctx.set_source_rgba(0, 0, 0, 0.6)
    ctx.fill()
    ctx.rectangle(0, 223, W, 1)
    ctx.set_source_rgba(1, 1, 1, 0.06)
    ctx.fill()
    ctx.rectangle(0, 224, W, H - 224)
    ctx.set_source_rgba(0, 0, 0, 0.22)
    ctx.fill()
    # maker line at the lower left, clear of the version box (x >= 178)
    text(ctx, "VADRIK AUDIO", 22, 245.5, 8, (0.60, 0.62, 0.66, 1), tracking=1.6,
         emboss=(1.0, (0, 0, 0, 0.7)))
    # a quiet plate for the version label; the plug-in writes the text
    L, T, R, B = VERSION
    rounded_rect(ctx, L, T + 1, R - L, B - T - 2, 3)
    ctx.set_source_rgba(0, 0, 0, 0.28)
    ctx.fill()
    rounded_rect(ctx, L + 0.5, T + 1.5, R - L - 1, B - T - 3, 2.5)
    ctx.set_line_width(1.0)
    ctx.set_source(vgrad(T, B, [(0, (0, 0, 0, 0.35)), (1, (1, 1, 1, 0.06))]))
    ctx.stroke()

    # ---- frame: outer bevel and screws --------------------------------------
    ctx.rectangle(0.5, 0.5, W - 1, H - 1)
    ctx.set_line_width(1.0)
    ctx.set_source_rgba(0, 0, 0, 0.9)
    ctx.stroke()
    ctx.move_to(1.5, H - 1.5)
    ctx.line_to(1.5, 1.5)
    ctx.line_to(W - 1.5, 1.5)
    ctx.set_source_rgba(1, 1, 1, 0.12)
    ctx.stroke()
    ctx.move_to(W - 1.5, 1.5)
    ctx.line_to(W - 1.5, H - 1.5)
    ctx.line_to(1.5, H - 1.5)
    ctx.set_source_rgba(0, 0, 0, 0.45)
    ctx.stroke()

    for (sx, sy, a) in ((10, 10, 0.35), (246, 10, 1.1), (10, 246, 0.8), (246, 246, 0.15)):
        screw(ctx, sx, sy, a)

    write_rgba_png(surf, path)


# --------------------------------------------------------------------------
# Switch: two frames, off above, on below
# --------------------------------------------------------------------------

def draw_button_frame(ctx, oy, on):
    x, y, w, h, r = 3.0, oy + 3.0, 94.0, 44.0, 8.0
    press = 1.0 if on else 0.0

    # drop shadow (alpha only, spills onto the socket behind)
    for i, a in ((3.0, 0.10), (2.0, 0.16), (1.0, 0.24)):
        rounded_rect(ctx, x - i + 0.5, y - i + 1.5 + (1 - press), w + 2 * i - 1, h + 2 * i - 1, r + i)
        ctx.set_source_rgba(0, 0, 0, a)
        ctx.fill()

    # cap body
    y += press
    rounded_rect(ctx, x, y, w, h, r)
    if on:
        ctx.set_source(vgrad(y, y + h, [(0.0, (0.175, 0.180, 0.192, 1)),
                                        (1.0, (0.235, 0.242, 0.258, 1))]))
    else:
        ctx.set_source(vgrad(y, y + h, [(0.0, (0.330, 0.338, 0.356, 1)),
                                        (0.5, (0.245, 0.252, 0.268, 1)),
                                        (1.0, (0.180, 0.186, 0.198, 1))]))
    ctx.fill()
    # rim
    rounded_rect(ctx, x + 0.5, y + 0.5, w - 1, h - 1, r - 0.5)
    ctx.set_line_width(1.0)
    ctx.set_source(vgrad(y, y + h, [(0, (1, 1, 1, 0.22 if not on else 0.08)),
                                    (1, (0, 0, 0, 0.5))]))
    ctx.stroke()
    rounded_rect(ctx, x, y, w, h, r)
    ctx.set_source_rgba(0, 0, 0, 0.85)
    ctx.set_line_width(0.8)
    ctx.stroke()

    # LED window
    lx, ly, lr = x + 17, y + h / 2.0, 6.0
    ctx.arc(lx, ly + 0.6, lr + 1.6, 0, 2 * math.pi)
    ctx.set_source_rgba(1, 1, 1, 0.10)
    ctx.fill()
    ctx.arc(lx, ly, lr + 1.6, 0, 2 * math.pi)
    ctx.set_source_rgba(0.02, 0.02, 0.02, 1)
    ctx.fill()
    if on:
        halo = cairo.RadialGradient(lx, ly, 1, lx, ly, 16)
        halo.add_color_stop_rgba(0.0, 0.35, 1.0, 0.45, 0.45)
        halo.add_color_stop_rgba(1.0, 0.35, 1.0, 0.45, 0.0)
        ctx.arc(lx, ly, 16, 0, 2 * math.pi)
        ctx.set_source(halo)
        ctx.fill()
        g = cairo.RadialGradient(lx - 1.5, ly - 1.8, 0.5, lx, ly, lr)
        g.add_color_stop_rgb(0.0, 0.88, 1.0, 0.88)
        g.add_color_stop_rgb(0.45, 0.30, 0.95, 0.40)
        g.add_color_stop_rgb(1.0, 0.05, 0.55, 0.15)
    else:
        g = cairo.RadialGradient(lx - 1.5, ly - 1.8, 0.5, lx, ly, lr)
        g.add_color_stop_rgb(0.0, 0.20, 0.30, 0.22)
        g.add_color_stop_rgb(1.0, 0.04, 0.09, 0.05)
    ctx.arc(lx, ly, lr, 0, 2 * math.pi)
    ctx.set_source(g)
    ctx.fill()
    # specular dot
    ctx.arc(lx - 2.0, ly - 2.2, 1.5, 0, 2 * math.pi)
    ctx.set_source_rgba(1, 1, 1, 0.55 if on else 0.25)
    ctx.fill()

    # legend
    tx = x + 34
    if on:
        text(ctx, "ON AIR", tx, y + h / 2.0 + 4.6, 13, (0.55, 1.0, 0.60, 1), tracking=1.0)
    else:
        text(ctx, "STANDBY", tx, y + h / 2.0 + 4.1, 11.5, (0.62, 0.64, 0.68, 1), tracking=0.9,
             emboss=(1.0, (0, 0, 0, 0.7)))

    # gloss on the upper half of the cap
    ctx.save()
    rounded_rect(ctx, x + 1, y + 1, w - 2, h - 2, r - 1)
    ctx.clip()
    ctx.rectangle(x, y, w, h * 0.45)
    ctx.set_source(vgrad(y, y + h * 0.45, [(0, (1, 1, 1, 0.09 if not on else 0.03)),
                                           (1, (1, 1, 1, 0.0))]))
    ctx.fill()
    ctx.restore()


def draw_button(path):
    surf = cairo.ImageSurface(cairo.FORMAT_ARGB32, 100, 100)
    ctx = cairo.Context(surf)
    for oy, on in ((0, False), (50, True)):
        ctx.save()
        ctx.rectangle(0, oy, 100, 50)
        ctx.clip()
        draw_button_frame(ctx, oy, on)
        ctx.restore()
    write_rgba_png(surf, path)


def main():
    global FONT
    FONT = OutlineFont(FONT_PATH)
    os.makedirs(IMG_DIR, exist_ok=True)
    draw_background(os.path.join(IMG_DIR, "bkg.png"))
    draw_button(os.path.join(IMG_DIR, "button.png"))


if __name__ == "__main__":
    main()
