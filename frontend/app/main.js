// Vemra's application module: wires the sections in the order the user meets
// them, then starts up. Its exports are the names the tests reach the page by.

import { wireUi } from './ui.js';
import { wireStore } from './store.js';
import { work } from './work.js';
import { sampleImage } from './pictures.js';
import { wireNav } from './nav.js';
import { wireHistory } from './history.js';
import { wireAdjust } from './adjust/index.js';
import { wireConvert } from './convert/index.js';
import { wireBoard } from './board/index.js';
import { wireEditor } from './editor/index.js';
import { wirePrep } from './prep.js';
import { wireMake } from './make.js';
import { wireExport } from './export-step.js';
import { wireStart } from './start/index.js';
import { wireClients } from './clients.js';
import { wireOffline } from './offline.js';
import { wireLibrary } from './library.js';
import { wireDesignFile } from './design-file.js';
import { wireOpen, startUp } from './open.js';

wireUi();
wireStore();
wireNav();
// The picture to convert: the sample until a work brings its own, or none.
work.source = sampleImage();
wireAdjust();
wireConvert();
wireBoard();
wireHistory();
wireEditor();
wirePrep();
wireMake();
wireExport();
wireStart();
wireClients();
// Before the workshop is set up, so that a waiting new version is offered first.
wireOffline();
wireLibrary();
wireDesignFile();
wireOpen();
startUp();

export { work };
export { native, vuskAndroid, desktop, android } from './host.js';
export { glyph, level, toast, dialog, field, fits } from './ui.js';
export { snapshot, snapshotText, optionValues } from './store.js';
export { go, opened } from './nav.js';
export { refresh } from './hub.js';
export { checkpoint } from './history.js';
export { target, convertInput, generate, job, means, scoutWorkers } from './convert/index.js';
export { restore, openWork, openSample } from './open.js';
export { readSheet, openSheet } from './design-file.js';
