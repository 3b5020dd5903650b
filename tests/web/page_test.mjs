// The browser rows: the built page (build/web) served on 127.0.0.1, driven
// in Debian's chromium through puppeteer-core, on real files in a fresh
// directory. Every result the page offers is downloaded the way a user
// downloads it and compared byte for byte with what the console tool
// (VARNEL_BINARY) gives on the same inputs. A screenshot of each state goes
// to SCREENSHOTS. The last line is "N passed, N failed".
import assert from 'node:assert/strict';
import {execFileSync, spawnSync} from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const PAGE_DIR = path.resolve(process.env.PAGE_DIR || 'build/web');
const VARNEL = path.resolve(process.env.VARNEL_BINARY || 'build/release/varnel');
const SCREENSHOTS = path.resolve(process.env.SCREENSHOTS || 'build/web-test/screenshots');
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

// ---- Files and the console tool

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'varnel-web-'));
let sandboxes = 0;

/// A fresh directory holding `files` (name -> Buffer).
function sandbox(files = {}) {
  const dir = path.join(work, `run-${++sandboxes}`);
  fs.mkdirSync(dir);
  for (const [name, bytes] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), bytes);
  return dir;
}

/// Runs a program in `dir` and returns its status and both streams.
function runIn(dir, program, args) {
  const run = spawnSync(program, args, {cwd: dir, env: {PATH: process.env.PATH, TMPDIR: dir},
                                        encoding: 'latin1'});
  return {status: run.status, out: run.stdout, err: run.stderr};
}

/// A buffer of `size` bytes from a seeded generator, the same every run.
function seeded(size, seed) {
  const out = Buffer.alloc(size);
  let done = 0;
  let counter = 0;
  while (done < size) {
    const block = crypto.createHash('sha256').update(`${seed}:${counter++}`).digest();
    done += block.copy(out, done);
  }
  return out;
}

const ORIGINAL = seeded(300 * 1024 + 17, 'original');
const PATCHED = Buffer.from(ORIGINAL);
// Changes at the start, in the middle (two near each other) and at the end.
for (const at of [0, 1, 2, 150000, 150010, 150011, ORIGINAL.length - 1]) PATCHED[at] ^= 0x5a;
PATCHED.fill(0x41, 200000, 200000 + 4096);
const MESSAGE = Buffer.from('Fix for level 3.\nBack up your file first.\n');

/// The console's patch and self-applying copy of the fixture, made once.
const made = sandbox({'game.bin': ORIGINAL, 'game-fixed.bin': PATCHED, 'readme.txt': MESSAGE});
const consoleMake = runIn(made, VARNEL, ['--original', 'game.bin', '--patched', 'game-fixed.bin',
                                         '--patch', 'fix.pat', '--message', 'readme.txt']);
assert.equal(consoleMake.status, 0, consoleMake.err);
assert.equal(runIn(made, VARNEL, ['--original', 'game.bin', '--patched', 'game-fixed.bin',
                                  '--patch', 'fix', '--message', 'readme.txt',
                                  '--executable']).status, 0);
const PATCH = fs.readFileSync(path.join(made, 'fix.pat'));
const SELF_APPLYING = path.join(made, 'fix');

/// What the console tool leaves in `game.bin` (holding `target`) after
/// running `args` there, with its streams and status.
function consoleApply(target, args, program = VARNEL) {
  const dir = sandbox({'game.bin': target, 'fix.pat': PATCH});
  const run = runIn(dir, program, args);
  return {...run, bytes: fs.readFileSync(path.join(dir, 'game.bin'))};
}

/// A file with `bytes` under `name` in a directory of its own, for the page.
function pageFile(name, bytes) {
  const file = path.join(sandbox(), name);
  fs.writeFileSync(file, bytes);
  return file;
}

// ---- The server: the page's folder on 127.0.0.1, every request logged.

const TYPES = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
               '.wasm': 'application/wasm', '.svg': 'image/svg+xml'};
const served = [];
const server = http.createServer((request, response) => {
  served.push(request.url);
  const name = request.url === '/' ? 'index.html' : decodeURIComponent(request.url.slice(1));
  const file = path.join(PAGE_DIR, path.basename(name));
  if (!fs.existsSync(file)) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, {'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream'});
  response.end(fs.readFileSync(file));
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const ORIGIN = `http://127.0.0.1:${server.address().port}`;

// ---- The browser

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'varnel-chromium-'));
const browser = await puppeteer.launch({
  executablePath: CHROMIUM,
  headless: true,
  args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
         '--disable-background-networking', '--disable-component-update', '--disable-sync',
         `--user-data-dir=${profile}`,
         ...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [])],
});
const downloads = path.join(work, 'downloads');
fs.mkdirSync(downloads);
const browserSession = await browser.target().createCDPSession();
await browserSession.send('Browser.setDownloadBehavior',
                          {behavior: 'allowAndName', downloadPath: downloads, eventsEnabled: true});
const finished = new Map();
browserSession.on('Browser.downloadWillBegin', (event) => {
  finished.set(event.guid, {name: event.suggestedFilename, done: null});
});
browserSession.on('Browser.downloadProgress', (event) => {
  if (event.state === 'completed' && finished.has(event.guid)) finished.get(event.guid).done = true;
});

/// Every address the page asked for, from the page, its worker and all.
const requested = [];

async function openPage(viewport = {width: 1100, height: 1400}) {
  const page = await browser.newPage();
  await page.setViewport(viewport);
  page.on('request', (request) => requested.push(request.url()));
  page.on('pageerror', (error) => console.log(`  page error: ${error.message}`));
  await page.goto(`${ORIGIN}/`, {waitUntil: 'load'});
  return page;
}

async function shot(page, name) {
  fs.mkdirSync(SCREENSHOTS, {recursive: true});
  await page.screenshot({path: path.join(SCREENSHOTS, `${name}.png`), fullPage: true});
}

/// The text of element `selector` once it contains `wanted`.
async function textOnce(page, selector, wanted) {
  await page.waitForFunction((s, w) => document.querySelector(s).textContent.includes(w),
                             {timeout: 60000}, selector, wanted);
  return page.$eval(selector, (element) => element.innerText);
}

async function pick(page, selector, file) {
  const input = await page.$(selector);
  await input.uploadFile(file);
}

/// Clicks the download link `selector` and returns the downloaded bytes and name.
async function download(page, selector) {
  const before = new Set(finished.keys());
  await page.click(selector);
  const deadline = Date.now() + 60000;
  for (;;) {
    const guid = [...finished.keys()].find((key) => !before.has(key) && finished.get(key).done);
    if (guid) {
      return {name: finished.get(guid).name, bytes: fs.readFileSync(path.join(downloads, guid))};
    }
    if (Date.now() > deadline) throw new Error('no download');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/// Gives the page a patch (or executable) and the file to fix; returns the
/// state the page shows.
async function patchAndTarget(page, patchFile, targetFile) {
  await pick(page, '#patch-input', patchFile);
  await textOnce(page, '#patch-info', 'Patch for file');
  await pick(page, '#target-input', targetFile);
  await page.waitForFunction(() => !document.querySelector('#target-info').textContent
                                       .includes('Checking'), {timeout: 60000});
  return page.$eval('#target-info', (element) => element.innerText);
}

// ---- The rows

const rows = [];
function row(name, body) {
  rows.push({name, body});
}

row('apply: the page gives the bytes the console writes, and shows the header and message',
    async () => {
  const page = await openPage();
  await shot(page, '01-empty');
  await pick(page, '#patch-input', pageFile('fix.pat', PATCH));
  const info = await textOnce(page, '#patch-info', 'Patch for file');
  assert.match(info, new RegExp(`Patch for file game.bin \\(${ORIGINAL.length.toLocaleString('en-US').replace(/,/g, ' ')} bytes\\)`));
  assert.equal(await page.$eval('#message-text', (e) => e.textContent), MESSAGE.toString());
  await shot(page, '02-patch-read');
  await pick(page, '#target-input', pageFile('game.bin', ORIGINAL));
  const state = await textOnce(page, '#target-info', 'Would apply');
  assert.match(state, /Would apply/);
  assert.equal(await page.$eval('#undo-button', (b) => b.disabled), true);
  // What the page shows is the console's own check of the same files.
  const check = consoleApply(ORIGINAL, ['--check', 'fix.pat']);
  assert.equal(check.status, 0, check.err);
  assert.equal(await page.$eval('#apply-console', (e) => e.textContent), check.out);
  const digests = check.out.split('\n').filter((line) => / XXH3-128: /.test(line));
  assert.equal(digests.length, 2);
  assert.equal(await page.$eval('#digests', (e) => e.textContent), digests.join('\n'));
  await shot(page, '03-would-apply');
  await page.click('#apply-button');
  await textOnce(page, '#apply-result', 'Applied');
  await shot(page, '04-applied');
  // The apply section alone, as README shows it.
  await (await page.$('#apply')).screenshot({path: path.join(SCREENSHOTS, '04-applied-section.png')});
  const got = await download(page, '#apply-download');
  const expected = consoleApply(ORIGINAL, ['--patch', 'fix.pat']);
  assert.equal(expected.status, 0);
  assert.equal(got.name, 'game.bin');
  assert.ok(got.bytes.equals(expected.bytes), 'page and console wrote different bytes');
  assert.ok(got.bytes.equals(PATCHED));
  // The page shows the console's own lines; the console prints the message
  // where the page shows it in its panel instead.
  const transcript = await page.$eval('#apply-console', (e) => e.textContent);
  assert.equal(transcript, expected.out.replace(MESSAGE.toString() + '\n', ''));
  await page.close();
});

row('write in place: only after the confirmation, through the browser\'s file writer', async () => {
  const page = await openPage();
  // The browser's own picker cannot be driven headless; a file of the
  // page's private storage stands in for the file the user would pick.
  await page.evaluate(async (base64) => {
    const root = await navigator.storage.getDirectory();
    const handle = await root.getFileHandle('game.bin', {create: true});
    const writable = await handle.createWritable();
    await writable.write(Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)));
    await writable.close();
    window.showSaveFilePicker = async () => handle;
  }, ORIGINAL.toString('base64'));
  const onDisk = async () => Buffer.from(await page.evaluate(async () => {
    const root = await navigator.storage.getDirectory();
    const file = await (await root.getFileHandle('game.bin')).getFile();
    let text = '';
    for (const byte of new Uint8Array(await file.arrayBuffer())) text += String.fromCharCode(byte);
    return btoa(text);
  }), 'base64');
  await patchAndTarget(page, pageFile('fix.pat', PATCH), pageFile('game.bin', ORIGINAL));
  await page.click('#apply-button');
  await textOnce(page, '#apply-result', 'Applied');
  assert.equal(await page.$eval('#apply-write', (b) => b.hidden), false);
  const answers = [false, true];
  const asked = [];
  page.on('dialog', async (dialog) => {
    asked.push(dialog.message());
    if (answers.shift()) await dialog.accept();
    else await dialog.dismiss();
  });
  await page.click('#apply-write');
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.equal(asked.length, 1);
  assert.match(asked[0], /Replace game\.bin on disk/);
  assert.ok((await onDisk()).equals(ORIGINAL), 'written without the confirmation');
  await page.click('#apply-write');
  await textOnce(page, '#apply-result', 'Written');
  assert.ok((await onDisk()).equals(PATCHED));
  await shot(page, '05-written-in-place');
  await page.close();
});

row('undo: an already patched file is recognised and put back as the console puts it back',
    async () => {
  const page = await openPage();
  const state = await patchAndTarget(page, pageFile('fix.pat', PATCH), pageFile('game.bin', PATCHED));
  assert.match(state, /Already patched/);
  assert.equal(await page.$eval('#apply-button', (b) => b.disabled), true);
  await shot(page, '05-already-patched');
  await page.click('#undo-button');
  await textOnce(page, '#apply-result', 'Undone');
  await shot(page, '06-undone');
  const got = await download(page, '#apply-download');
  const expected = consoleApply(PATCHED, ['--patch', 'fix.pat', '--reverse']);
  assert.equal(expected.status, 0);
  assert.ok(got.bytes.equals(expected.bytes));
  assert.ok(got.bytes.equals(ORIGINAL));
  await page.close();
});

row('a file an interrupted run left partly patched: the check says so, applying finishes it',
    async () => {
  // The first block written, the others not.
  const half = Buffer.from(ORIGINAL);
  PATCHED.copy(half, 0, 0, 3);
  const page = await openPage();
  const state = await patchAndTarget(page, pageFile('fix.pat', PATCH), pageFile('game.bin', half));
  const check = consoleApply(half, ['--check', 'fix.pat']);
  assert.equal(check.status, 0, check.err);
  const words = check.out.split('\n').find((line) => line.startsWith('State: ')).slice(7);
  assert.match(words, /interrupted/);
  assert.ok(state.toLowerCase().includes(words), state);
  await shot(page, '07-interrupted');
  await page.click('#apply-button');
  await textOnce(page, '#apply-result', 'Applied');
  const got = await download(page, '#apply-download');
  const expected = consoleApply(half, ['--patch', 'fix.pat']);
  assert.equal(expected.status, 0, expected.err);
  assert.ok(got.bytes.equals(expected.bytes) && expected.bytes.equals(PATCHED));
  await page.close();
});

row('drop: files dropped on the zones are taken as if picked', async () => {
  const page = await openPage();
  /// Drops a file of `bytes` named `name` on the zone `selector`.
  async function drop(selector, name, bytes) {
    await page.$eval(selector, (zone, fileName, base64) => {
      const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const transfer = new DataTransfer();
      transfer.items.add(new File([data], fileName));
      zone.dispatchEvent(new DragEvent('dragover', {dataTransfer: transfer, bubbles: true, cancelable: true}));
      zone.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
    }, name, bytes.toString('base64'));
  }
  await drop('#patch-drop', 'fix.pat', PATCH);
  await textOnce(page, '#patch-info', 'Patch for file game.bin');
  await drop('#target-drop', 'game.bin', ORIGINAL);
  await textOnce(page, '#target-info', 'Would apply');
  await page.click('#apply-button');
  await textOnce(page, '#apply-result', 'Applied');
  const got = await download(page, '#apply-download');
  assert.ok(got.bytes.equals(PATCHED));
  await page.close();
});

row('a self-applying executable dropped as the patch: its carried patch applies', async () => {
  const page = await openPage();
  const exe = pageFile('fix', fs.readFileSync(SELF_APPLYING));
  await pick(page, '#patch-input', exe);
  const info = await textOnce(page, '#patch-info', 'Patch for file');
  assert.match(info, /self-applying executable/);
  await pick(page, '#target-input', pageFile('game.bin', ORIGINAL));
  await textOnce(page, '#target-info', 'Would apply');
  await shot(page, '07-self-applying');
  await page.click('#apply-button');
  await textOnce(page, '#apply-result', 'Applied');
  const got = await download(page, '#apply-download');
  // The executable itself, started beside the file.
  const dir = sandbox({'game.bin': ORIGINAL});
  fs.copyFileSync(SELF_APPLYING, path.join(dir, 'fix'));
  fs.chmodSync(path.join(dir, 'fix'), 0o755);
  const run = runIn(dir, path.join(dir, 'fix'), []);
  assert.equal(run.status, 0, run.err);
  assert.ok(got.bytes.equals(fs.readFileSync(path.join(dir, 'game.bin'))));
  await page.close();
});

row('a wrong file is refused with the console\'s status and message, and nothing offered',
    async () => {
  const cases = [
    {name: 'same size, other bytes', bytes: seeded(ORIGINAL.length, 'other'), status: 10},
    {name: 'another size', bytes: ORIGINAL.subarray(0, ORIGINAL.length - 1), status: 6},
  ];
  for (const [index, c] of cases.entries()) {
    const page = await openPage();
    const state = await patchAndTarget(page, pageFile('fix.pat', PATCH), pageFile('game.bin', c.bytes));
    const expected = consoleApply(c.bytes, ['--patch', 'fix.pat']);
    assert.equal(expected.status, c.status, c.name);
    assert.ok(expected.bytes.equals(c.bytes));
    const error = expected.err.trim().replace(/^Error: /, '');
    assert.ok(state.includes(`Status ${c.status} (`) && state.includes(error),
              `${c.name}: ${state}`);
    assert.equal(await page.$eval('#apply-button', (b) => b.disabled), true);
    assert.equal(await page.$eval('#undo-button', (b) => b.disabled), true);
    await shot(page, `08-wrong-file-${index + 1}`);
    await page.close();
  }
});

row('a cut patch is refused whole, as the console refuses it', async () => {
  const cases = [
    {name: 'cut inside its records', bytes: PATCH.subarray(0, PATCH.length - 5), where: 'target'},
    {name: 'cut inside its header', bytes: PATCH.subarray(0, 12), where: 'patch'},
  ];
  for (const [index, c] of cases.entries()) {
    const dir = sandbox({'game.bin': ORIGINAL, 'fix.pat': c.bytes});
    const expected = runIn(dir, VARNEL, ['--patch', 'fix.pat']);
    assert.equal(expected.status, 8);
    assert.ok(fs.readFileSync(path.join(dir, 'game.bin')).equals(ORIGINAL));
    const page = await openPage();
    let shown;
    if (c.where === 'target') {
      shown = await patchAndTarget(page, pageFile('fix.pat', c.bytes), pageFile('game.bin', ORIGINAL));
    } else {
      await pick(page, '#patch-input', pageFile('fix.pat', c.bytes));
      shown = await textOnce(page, '#patch-info', 'Status');
      assert.equal(await page.$eval('#target-input', (i) => i.disabled), true);
    }
    assert.ok(shown.includes('Status 8 (the patch file is not a valid patch)') &&
              shown.includes(expected.err.trim().replace(/^Error: /, '')), `${c.name}: ${shown}`);
    assert.equal(await page.$eval('#apply-button', (b) => b.disabled), true);
    await shot(page, `09-cut-patch-${index + 1}`);
    await page.close();
  }
});

row('make: the page\'s patch is the console\'s patch, byte for byte', async () => {
  const page = await openPage();
  await pick(page, '#original-input', pageFile('game.bin', ORIGINAL));
  await pick(page, '#patched-input', pageFile('game-fixed.bin', PATCHED));
  await pick(page, '#message-file', pageFile('readme.txt', MESSAGE));
  await page.click('#make-button');
  const result = await textOnce(page, '#make-result', 'Status');
  assert.match(result, /Status 0 \(success\)/);
  assert.ok(result.includes(consoleMake.out.split('\n').find((l) => l.startsWith('Found '))));
  await shot(page, '10-made');
  const got = await download(page, '#make-download');
  assert.equal(got.name, 'fix.pat');
  assert.ok(got.bytes.equals(PATCH), 'page and console made different patches');
  assert.equal(await page.$eval('#make-console', (e) => e.textContent), consoleMake.out);
  await page.close();
});

row('make refuses what the console refuses: identical files, sizes, files of 4 GiB', async () => {
  const huge = path.join(sandbox(), 'huge.bin');
  fs.writeFileSync(huge, '');
  fs.truncateSync(huge, 2 ** 32);
  const cases = [
    {name: 'identical', original: ORIGINAL, patched: ORIGINAL, status: 7},
    {name: 'sizes differ', original: ORIGINAL, patched: PATCHED.subarray(1), status: 6},
  ];
  for (const c of cases) {
    const dir = sandbox({'game.bin': c.original, 'game-fixed.bin': c.patched});
    const expected = runIn(dir, VARNEL, ['--original', 'game.bin', '--patched', 'game-fixed.bin',
                                         '--patch', 'fix.pat']);
    assert.equal(expected.status, c.status);
    const page = await openPage();
    await pick(page, '#original-input', pageFile('game.bin', c.original));
    await pick(page, '#patched-input', pageFile('game-fixed.bin', c.patched));
    await page.click('#make-button');
    const shown = await textOnce(page, '#make-result', 'Status');
    assert.ok(shown.includes(`Status ${c.status} (`) &&
              shown.includes(expected.err.trim().replace(/^Error: /, '')), `${c.name}: ${shown}`);
    assert.equal(await page.$eval('#make-download', (a) => a.hidden), true);
    await page.close();
  }
  // A file above the page's limit is refused at once, in words.
  const page = await openPage();
  await pick(page, '#original-input', huge);
  await pick(page, '#patched-input', huge);
  await page.click('#make-button');
  const shown = await textOnce(page, '#make-result', 'at most');
  assert.match(shown, /huge\.bin is 4 294 967 296 bytes: a patch covers files of at most 4 294 967 295 bytes/);
  await shot(page, '11-too-large');
  await page.close();
});

row('keyboard alone: pick both files, apply and download', async () => {
  const page = await openPage();
  const order = [];
  // Tab from the top until each control is reached; the files are picked
  // in the chooser that Space opens.
  async function tabTo(id) {
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press('Tab');
      const focused = await page.evaluate(() => document.activeElement.id);
      order.push(focused);
      if (focused === id) return;
    }
    throw new Error(`Tab never reached #${id}: ${order.join(' ')}`);
  }
  async function chooseWithSpace(file) {
    const [chooser] = await Promise.all([page.waitForFileChooser(), page.keyboard.press('Space')]);
    await chooser.accept([file]);
  }
  await tabTo('patch-input');
  await chooseWithSpace(pageFile('fix.pat', PATCH));
  await textOnce(page, '#patch-info', 'Patch for file');
  await tabTo('target-input');
  await chooseWithSpace(pageFile('game.bin', ORIGINAL));
  await textOnce(page, '#target-info', 'Would apply');
  // The page moves the focus to the button that applies.
  assert.equal(await page.evaluate(() => document.activeElement.id), 'apply-button');
  await page.keyboard.press('Enter');
  await textOnce(page, '#apply-result', 'Applied');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'apply-download');
  const before = new Set(finished.keys());
  await page.keyboard.press('Enter');
  for (let i = 0; i < 1200 && ![...finished.keys()].some((k) => !before.has(k) && finished.get(k).done); i++) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  const guid = [...finished.keys()].find((k) => !before.has(k) && finished.get(k).done);
  assert.ok(guid, 'Enter on the link downloaded nothing');
  assert.ok(fs.readFileSync(path.join(downloads, guid)).equals(PATCHED));
  await page.close();
});

row('a file larger than the store\'s read windows, with changes across their edges', async () => {
  // The worker reads Blobs in 4 MiB windows and holds writes in 64 KiB
  // pieces: blocks that straddle both kinds of edge, one long block over
  // many pieces, and the last byte.
  const MiB = 1 << 20;
  const original = seeded(9 * MiB + 5, 'large');
  const patched = Buffer.from(original);
  for (const at of [65535, 65536, 4 * MiB - 2, 4 * MiB, 4 * MiB + 1, 8 * MiB - 1,
                    original.length - 1]) {
    patched[at] ^= 0xa5;
  }
  patched.fill(0x33, 5 * MiB - 100, 5 * MiB + MiB / 2);
  const dir = sandbox({'game.bin': original, 'game-fixed.bin': patched});
  const made = runIn(dir, VARNEL, ['--original', 'game.bin', '--patched', 'game-fixed.bin',
                                   '--patch', 'big.pat']);
  assert.equal(made.status, 0, made.err);
  const consolePatch = fs.readFileSync(path.join(dir, 'big.pat'));

  const page = await openPage();
  await pick(page, '#original-input', pageFile('game.bin', original));
  await pick(page, '#patched-input', pageFile('game-fixed.bin', patched));
  await page.$eval('#patch-name', (input) => { input.value = 'big.pat'; });
  await page.click('#make-button');
  await textOnce(page, '#make-result', 'Status 0');
  const madeByPage = await download(page, '#make-download');
  assert.ok(madeByPage.bytes.equals(consolePatch), 'page and console made different patches');

  for (const [from, reverse, wanted] of [[original, false, patched], [patched, true, original]]) {
    const state = await patchAndTarget(page, pageFile('big.pat', consolePatch), pageFile('game.bin', from));
    assert.match(state, reverse ? /Already patched/ : /Would apply/);
    await page.click(reverse ? '#undo-button' : '#apply-button');
    await textOnce(page, '#apply-result', reverse ? 'Undone' : 'Applied');
    const got = await download(page, '#apply-download');
    const applied = sandbox({'game.bin': from, 'big.pat': consolePatch});
    const run = runIn(applied, VARNEL, ['--patch', 'big.pat', ...(reverse ? ['--reverse'] : [])]);
    assert.equal(run.status, 0, run.err);
    const expected = fs.readFileSync(path.join(applied, 'game.bin'));
    assert.ok(got.bytes.equals(expected) && expected.equals(wanted), `reverse=${reverse}`);
  }
  await page.close();
});

row('200 % zoom: nothing is cut off or needs sideways scrolling', async () => {
  // A 1280 pixel wide window at 200 % is 640 CSS pixels wide.
  const page = await openPage({width: 640, height: 900, deviceScaleFactor: 2});
  await patchAndTarget(page, pageFile('fix.pat', PATCH), pageFile('game.bin', ORIGINAL));
  const widths = await page.evaluate(() => ({scroll: document.documentElement.scrollWidth,
                                             client: document.documentElement.clientWidth}));
  assert.ok(widths.scroll <= widths.client, JSON.stringify(widths));
  await shot(page, '12-zoom-200');
  await page.close();
});

row('nothing leaves the machine: every request is one of the page\'s own files', async () => {
  const page = await openPage();
  const csp = await page.$eval('meta[http-equiv="Content-Security-Policy"]', (m) => m.content);
  assert.match(csp, /default-src 'none'/);
  assert.ok(!/\bhttps?:|\*/.test(csp), csp);
  await page.close();
  const own = new Set(fs.readdirSync(PAGE_DIR).map((name) => `/${name}`).concat(['/']));
  const foreign = requested.filter((url) => !url.startsWith(`${ORIGIN}/`) && !url.startsWith('blob:'));
  assert.deepEqual(foreign, []);
  assert.deepEqual(served.filter((url) => !own.has(url)), []);
  // The worker's own requests reach the server too.
  assert.ok(served.includes('/varnel.wasm') && served.includes('/worker.js'));
});

// ---- Run

let passed = 0;
let failed = 0;
for (const {name, body} of rows) {
  try {
    await body();
    passed++;
    console.log(`ok: ${name}`);
  } catch (error) {
    failed++;
    console.log(`FAILED: ${name}\n  ${String(error.stack || error).split('\n').join('\n  ')}`);
  }
}
await browser.close();
server.close();
fs.rmSync(work, {recursive: true, force: true});
fs.rmSync(profile, {recursive: true, force: true});
console.log(`screenshots in ${SCREENSHOTS}`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
