// The bead model, served as the one `studio` module: pure functions over
// plain records, one file per concern under studio/. Those files import one
// way among themselves, the catalogue at the bottom, and never this one.
// `lab` comes from the engine script and `palettes` from the palette script,
// both loaded before this module. Nothing here touches storage or the page
// when imported, so node can load it. The names below are the module's whole
// surface; what the concern files lend each other (hexLab, owned) stays inside.

export {
  standard221, plain, palette, stockBrand, paletteName, offers, offered, nearest, kitName, kitValid, registerKits,
  newKitKey, codeList, kitRows, kitEntries
} from './studio/catalogue.js';

export {
  defaults, specValid, measure, tiles, volumes, zoneKey, tally, boardCount, boardAt, boardIndex, recount, unmark,
  complete, order, unfinished
} from './studio/boards.js';

export { stockKey, asInventory, budget, strays, lack, bill, maker, shoppingText } from './studio/stock.js';

export { caps, capOf, allowed, aim, vote, blend, plainRim, lookSquare } from './studio/sampling.js';

export { density, layout, zoomLabel } from './studio/canvas.js';

export { eachStep, eachInBrush, sameCells, changedBox, fill, swapOffers } from './studio/editor.js';

export { depth, keep, marksFor } from './studio/history.js';

export {
  stages, olderSpec, newId, valid, craftOf, craftFor, fromRecord, shelfOf, withIds, draftLibrary, untouchedSample,
  journalWins, startFrom, keepsake, refersTo, numbers, things, stateOf, nameOf, listedTime, clip, copyName, sheetOf,
  sheetKit, fromSheet
} from './studio/works.js';

export { original } from './studio/picture-store.js';
