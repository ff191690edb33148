// The built-in colour catalogue. A plain script, so that `palettes` is
// page-wide: palette key -> entries [code, "#RRGGBB"] in swatch order. The key
// order is the menu order; user kits are added behind these at start.
// The tables come from data/palettes/ when the served files are assembled.
'use strict';

var palettes = __PALETTES__;

// Same 221 codes as "MARD 221", colours from another published chart; the
// default bead palette.
palettes['MARD 221 · 通用'] = __MARD_221_GENERAL__;
