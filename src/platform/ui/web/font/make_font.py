#!/usr/bin/env python3
"""Makes the web front end's font from the window model's character widths.

The model measures text with a fixed table of advances (tenths of the em, ui/char_widths.cpp);
a browser drawing with any other font draws wider or narrower than the model laid the text out.
This font takes each glyph's outline from a free font and gives it the model's advance, a little
narrower (SPARE), so that whatever the browser rounds, a line never runs wider than the model
measured it: the model rounds each advance to whole pixels, at most 0.4 px down, which the spare
covers from 8 px up. Bold glyphs get the model's bold extra (an em/20, in whole pixels from 10 px
on) in part. No kerning and no ligatures: the advances are the whole story.

    make_font.py <widths file> <source regular> <source bold> <out regular> <out bold>
"""
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.recordingPen import DecomposingRecordingPen
from fontTools.pens.transformPen import TransformPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont

FAMILY = "Mirel Sans"
# Latin with its supplements and the common typographic signs; other texts fall back to the
# browser's fonts (full-width forms are one em there as in the model).
RANGES = [(0x20, 0x7E), (0xA0, 0x17F), (0x2010, 0x2027), (0x2030, 0x203A), (0x20AC, 0x20AC),
          (0x2122, 0x2122), (0x2190, 0x2193), (0x2212, 0x2212)]
SPARE = {"Regular": -0.05, "Bold": 0.02}  # of the em, added to the model's advance


def read_widths(path):
    widths = {}
    with open(path) as f:
        for line in f:
            code, tenths = line.split()
            widths[int(code, 16)] = int(tenths)
    return widths


def make(source_path, widths, style, out_path):
    source = TTFont(source_path)
    upem = source["head"].unitsPerEm
    cmap = source.getBestCmap()
    glyphs = source.getGlyphSet()
    codes = [c for lo, hi in RANGES for c in range(lo, hi + 1) if c in cmap and c in widths]

    order = [".notdef"] + ["u%04X" % c for c in codes]
    outlines, metrics, char_map = {}, {}, {}
    pen = TTGlyphPen(None)
    outlines[".notdef"] = pen.glyph()
    metrics[".notdef"] = (upem // 2, 0)
    for code, name in zip(codes, order[1:]):
        source_glyph = glyphs[cmap[code]]
        advance = round((widths[code] / 10 + SPARE[style]) * upem)
        scale = advance / source_glyph.width if source_glyph.width else 1.0
        # Accented letters are made of other glyphs: drawn whole, then narrowed.
        recording = DecomposingRecordingPen(glyphs)
        source_glyph.draw(recording)
        pen = TTGlyphPen(None)
        recording.replay(TransformPen(pen, (scale, 0, 0, 1, 0, 0)))
        glyph = pen.glyph()
        glyph.recalcBounds(None)
        outlines[name] = glyph
        metrics[name] = (advance, getattr(glyph, "xMin", 0))
        char_map[code] = name

    hhea, os2 = source["hhea"], source["OS/2"]
    fb = FontBuilder(upem, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap(char_map)
    fb.setupGlyf(outlines)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=hhea.ascent, descent=hhea.descent, lineGap=hhea.lineGap)
    names = source["name"]
    fb.setupNameTable({
        "familyName": FAMILY,
        "styleName": style,
        "copyright": (names.getDebugName(0) or "") +
                     " Glyphs re-spaced for the Mirel installer's web front end.",
        "licenseDescription": names.getDebugName(13) or "",
        "licenseInfoURL": names.getDebugName(14) or "",
    })
    fb.setupOS2(sTypoAscender=os2.sTypoAscender, sTypoDescender=os2.sTypoDescender,
                sTypoLineGap=os2.sTypoLineGap, usWinAscent=os2.usWinAscent,
                usWinDescent=os2.usWinDescent, usWeightClass=700 if style == "Bold" else 400,
                fsSelection=0x20 if style == "Bold" else 0x40)
    fb.setupPost()
    fb.setupHead(unitsPerEm=upem, macStyle=1 if style == "Bold" else 0)
    fb.save(out_path)


def main(argv):
    if len(argv) != 6:
        sys.exit(__doc__)
    widths = read_widths(argv[1])
    make(argv[2], widths, "Regular", argv[4])
    make(argv[3], widths, "Bold", argv[5])


if __name__ == "__main__":
    main(sys.argv)
