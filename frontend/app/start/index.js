// The ways to start a work besides reopening one: a chosen or dropped
// picture (with its crop), a blank board, lettering and a QR code.

import { wireIntake, upload } from './intake.js';
import { wireCrop } from './crop.js';
import { wireBlank } from './blank.js';
import { wireLettering } from './lettering.js';
import { wireQr } from './qr.js';

export { upload };

export function wireStart() {
  wireIntake();
  wireCrop();
  wireBlank();
  wireLettering();
  wireQr();
}
