// Feeds a file of terminal output to xterm.js (@xterm/headless) and prints what the emulator shows, as one
// JSON object: the active buffer ("normal" or "alternate"), the cursor, every cell of the screen as
// [chars, width, fg, bg, flags], the attributes a character written after the output gets, and the modes
// the output left on: mouse tracking ("none", "x10", "vt200", "drag" or "any"), the mouse reports' encoding
// ("DEFAULT", "SGR", ...; null where this xterm.js does not tell) and whether the cursor is shown.
// Colours: -1 default, 0-255 palette, 0x1000000 + RGB otherwise. Flags: 1 bold, 2 dim, 4 italic,
// 8 underline, 16 inverse, 32 blink, 64 invisible, 128 strikethrough.
// Usage: node screen.js COLUMNS ROWS FILE
'use strict';
const fs = require('fs');
const { Terminal } = require('@xterm/headless');

const [cols, rows, file] = process.argv.slice(2);
const term = new Terminal({ cols: Number(cols), rows: Number(rows), scrollback: 0, allowProposedApi: true });

function colour(cell, fg) {
  if (fg ? cell.isFgDefault() : cell.isBgDefault()) return -1;
  const value = fg ? cell.getFgColor() : cell.getBgColor();
  return (fg ? cell.isFgPalette() : cell.isBgPalette()) ? value : 0x1000000 + value;
}

function flags(cell) {
  return (cell.isBold() ? 1 : 0) | (cell.isDim() ? 2 : 0) | (cell.isItalic() ? 4 : 0) |
    (cell.isUnderline() ? 8 : 0) | (cell.isInverse() ? 16 : 0) | (cell.isBlink() ? 32 : 0) |
    (cell.isInvisible() ? 64 : 0) | (cell.isStrikethrough() ? 128 : 0);
}

function describe(cell) {
  return [cell.getChars(), cell.getWidth(), colour(cell, true), colour(cell, false), flags(cell)];
}

function modes() {
  // The encoding is not in the public API: read from the core where it is, null otherwise.
  const mouse = term._core && term._core.coreMouseService;
  return {
    mouse: term.modes.mouseTrackingMode,
    bracketedPaste: term.modes.bracketedPasteMode,
    mouseEncoding: mouse && typeof mouse.activeEncoding === 'string' ? mouse.activeEncoding : null,
    cursorShown: !term._core || !term._core.coreService || !term._core.coreService.isCursorHidden,
  };
}

term.write(new Uint8Array(fs.readFileSync(file)), () => {
  const buffer = term.buffer.active;
  const screen = { buffer: buffer.type, cursor: [buffer.cursorX, buffer.cursorY], rows: [], modes: modes() };
  for (let y = 0; y < term.rows; y++) {
    const line = buffer.getLine(buffer.viewportY + y);
    const cells = [];
    for (let x = 0; x < term.cols; x++) cells.push(describe(line.getCell(x)));
    screen.rows.push(cells);
  }
  // A character written now shows the attributes the output left behind.
  term.write('X', () => {
    const b = term.buffer.active;
    screen.after = describe(b.getLine(b.viewportY + b.cursorY).getCell(b.cursorX - 1));
    process.stdout.write(JSON.stringify(screen) + '\n');
  });
});
