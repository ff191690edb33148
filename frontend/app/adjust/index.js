// The adjust view: conversion controls, craft and palette menus, own kits.

import { lend, panel } from '../hub.js';
import { labels, live, drawRaw, sourceChanged, wireControls } from './controls.js';
import { setMode, classicNote, wirePalette } from './palette.js';
import { initWorkshop } from './kits.js';

export { labels, sourceChanged, setMode, classicNote, initWorkshop };

export function wireAdjust() {
  lend(panel, { labels, live, drawRaw, setMode, sourceChanged });
  wireControls();
  wirePalette();
}
