// The browser rows: the built page (build/web) served on 127.0.0.1 (and
// opened from disk), driven in Debian's chromium and firefox-esr through
// puppeteer-core (WebDriver BiDi for Firefox), on real files in a fresh
// directory. Every result the page offers is downloaded the way a user
// downloads it and compared byte for byte with what the console tool
// (VARNEL_BINARY) gives on the same inputs. A screenshot of each state goes
// to SCREENSHOTS/<browser>. BROWSERS names the browsers to run, by default
// both; ROWS, a piece of their names, picks rows. The last line is "N passed,
// N failed".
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
const FIREFOX = process.env.FIREFOX || '/usr/bin/firefox-esr';
const BROWSERS = (process.env.BROWSERS || 'chromium,firefox').split(',');
/// Only the rows whose name holds ROWS, when it is given.
const ROWS = process.env.ROWS || '';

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

/// The browser the rows run in now, and its name.
let browser = null;
let browserName = '';

async function launch(name) {
  if (name === 'firefox') {
    return puppeteer.launch({browser: 'firefox', executablePath: FIREFOX, headless: true});
  }
  const profile = fs.mkdtempSync(path.join(work, 'chromium-profile-'));
  return puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync',
           `--user-data-dir=${profile}`,
           ...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [])],
  });
}

/// Every address the page asked for, from the page, its worker and all.
const requested = [];

/// A page in a browser context of its own, which saves every download into
/// a folder of its own (`page.downloads`), at `address`.
async function openPage(viewport = {width: 1100, height: 1400}, address = `${ORIGIN}/`) {
  const downloads = fs.mkdtempSync(path.join(work, 'downloads-'));
  const context = await browser.createBrowserContext(
      {downloadBehavior: {policy: 'allow', downloadPath: downloads}});
  const page = await context.newPage();
  page.downloads = downloads;
  await page.setViewport(viewport);
  page.on('request', (request) => requested.push(request.url()));
  page.on('pageerror', (error) => console.log(`  page error: ${error.message}`));
  await page.goto(address, {waitUntil: 'load'});
  return page;
}

async function closePage(page) {
  await page.browserContext().close();
}

async function shot(page, name) {
  const dir = path.join(SCREENSHOTS, browserName);
  fs.mkdirSync(dir, {recursive: true});
  await page.screenshot({path: path.join(dir, `${name}.png`), fullPage: true});
}

/// The text of element `selector` once it contains `wanted`.
async function textOnce(page, selector, wanted, timeout = 60000) {
  await page.waitForFunction((s, w) => document.querySelector(s).textContent.includes(w),
                             {timeout}, selector, wanted);
  return page.$eval(selector, (element) => element.innerText);
}

async function pick(page, selector, file) {
  const input = await page.$(selector);
  await input.uploadFile(file);
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/// Runs `action`, which starts a download, and returns the downloaded bytes
/// and name once the page's folder holds the one file, complete: no partial
/// file beside it and its size unchanged for a few hundred milliseconds.
async function downloadBy(page, action) {
  for (const name of fs.readdirSync(page.downloads)) fs.rmSync(path.join(page.downloads, name));
  await action();
  const deadline = Date.now() + 60000;
  let seen = null;
  for (;;) {
    const names = fs.readdirSync(page.downloads);
    const partial = names.some((name) => /\.(part|crdownload)$/.test(name));
    if (names.length === 1 && !partial) {
      const file = path.join(page.downloads, names[0]);
      const size = fs.statSync(file).size;
      if (seen && seen.name === names[0] && seen.size === size) {
        if (Date.now() - seen.at >= 300) return {name: names[0], bytes: fs.readFileSync(file)};
      } else {
        seen = {name: names[0], size, at: Date.now()};
      }
    }
    if (Date.now() > deadline) throw new Error(`no download: ${names.join(' ')}`);
    await pause(50);
  }
}

/// Clicks the download link `selector` and returns the downloaded bytes and name.
function download(page, selector) {
  return downloadBy(page, () => page.click(selector));
}

/// Gives the page a patch (or executable) and the file to fix; returns the
/// state the page shows.
async function patchAndTarget(page, patchFile, targetFile, timeout = 60000) {
  // What an earlier pick left is no answer to this one.
  await page.$$eval('#patch-info, #target-info', (boxes) => boxes.forEach((b) => b.replaceChildren()));
  await pick(page, '#patch-input', patchFile);
  await textOnce(page, '#patch-info', 'Patch for file');
  await pick(page, '#target-input', targetFile);
  await page.waitForFunction(() => {
    const text = document.querySelector('#target-info').textContent;
    return text !== '' && !text.includes('Checking');
  }, {timeout});
  return page.$eval('#target-info', (element) => element.innerText);
}

/// The tool's failure lines, each with its exit status, from the manual
/// page's EXIT STATUS section (doc/varnel.1).
function consoleFailures() {
  const manual = fs.readFileSync(new URL('../../doc/varnel.1', import.meta.url), 'utf8');
  const section = manual.split('\n.SH EXIT STATUS\n')[1].split('\n.SH ')[0];
  const lines = new Map();
  let status = null;
  for (const text of section.split('\n')) {
    const number = /^\.B (\d+)$/.exec(text);
    if (number) status = Number(number[1]);
    const quoted = /^\.B "(.*)"$/.exec(text);
    if (quoted) {
      lines.set(quoted[1].replace(/\\\(aq/g, "'").replace(/\\\(dq/g, '"').replace(/\\-/g, '-'),
                status);
    }
  }
  assert.ok(lines.size > 20, 'the manual page lists no failures');
  return lines;
}

// ---- The rows

const rows = [];
/// A row run in every browser, or with `only` in that one alone.
function row(name, body, only) {
  rows.push({name, body, only});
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
  const state = await textOnce(page, '#target-info', 'Apply writes');
  assert.match(state, /The patch applies to this file: Apply writes the patched bytes\./);
  assert.equal(await page.$eval('#undo-button', (b) => b.disabled), true);
  // What the page shows is the console's own check of the same files.
  const check = consoleApply(ORIGINAL, ['--check', 'fix.pat']);
  assert.equal(check.status, 0, check.err);
  assert.equal(await page.$eval('#apply-console', (e) => e.textContent), check.out);
  const digests = check.out.split('\n').filter((line) => / XXH3-128: /.test(line));
  assert.equal(digests.length, 3);
  // The file's own digest last: the original file's, which the patch expects.
  const own = `This file XXH3-128: ${digests[0].split(': ')[1].split(' ')[0]}  game.bin`;
  assert.equal(digests[2], own);
  assert.equal(await page.$eval('#digests', (e) => e.textContent), digests.join('\n'));
  await shot(page, '03-would-apply');
  await page.click('#apply-button');
  await textOnce(page, '#apply-result', 'Applied');
  await shot(page, '04-applied');
  // The apply section alone, as README shows it.
  await (await page.$('#apply')).screenshot({path: path.join(SCREENSHOTS, browserName, '04-applied-section.png')});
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
  await closePage(page);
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
  await closePage(page);
}, 'chromium');

row('without the File System Access API the download is the one way offered', async () => {
  const page = await openPage();
  assert.equal(await page.evaluate(() => 'showSaveFilePicker' in window), false);
  await patchAndTarget(page, pageFile('fix.pat', PATCH), pageFile('game.bin', ORIGINAL));
  await page.click('#apply-button');
  await textOnce(page, '#apply-result', 'Applied');
  assert.equal(await page.$eval('#apply-write', (b) => b.hidden), true);
  assert.ok((await download(page, '#apply-download')).bytes.equals(PATCHED));
  await closePage(page);
}, 'firefox');

row('undo: an already patched file is recognised and put back as the console puts it back',
    async () => {
  const page = await openPage();
  const state = await patchAndTarget(page, pageFile('fix.pat', PATCH), pageFile('game.bin', PATCHED));
  assert.match(state, /The file is already patched: Undo puts the original bytes back\./);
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
  await closePage(page);
});

row('a file an interrupted run left partly patched: both ways offered, each named, each as the console',
    async () => {
  // The first block written, the others not.
  const half = Buffer.from(ORIGINAL);
  PATCHED.copy(half, 0, 0, 3);
  const check = consoleApply(half, ['--check', 'fix.pat']);
  assert.equal(check.status, 0, check.err);
  assert.match(check.out, /State: partly patched by an interrupted run/);
  for (const [button, name, reverse, wanted] of [
    ['#apply-button', 'Finish applying', false, PATCHED],
    ['#undo-button', 'Undo what was applied', true, ORIGINAL]]) {
    const page = await openPage();
    const state = await patchAndTarget(page, pageFile('fix.pat', PATCH), pageFile('game.bin', half));
    assert.match(state, /Partly patched by an interrupted run: "Finish applying" writes the rest of the patch, "Undo what was applied" puts the original bytes back\./);
    assert.equal(await page.$eval('#apply-button', (b) => b.disabled || b.textContent), 'Finish applying');
    assert.equal(await page.$eval('#undo-button', (b) => b.disabled || b.textContent), 'Undo what was applied');
    if (!reverse) await shot(page, '07-interrupted');
    assert.equal(await page.$eval(button, (b) => b.textContent), name);
    await page.click(button);
    await textOnce(page, '#apply-result', reverse ? 'Undone' : 'Applied');
    const got = await download(page, '#apply-download');
    const expected = consoleApply(half, ['--patch', 'fix.pat', ...(reverse ? ['--reverse'] : [])]);
    assert.equal(expected.status, 0, expected.err);
    assert.ok(got.bytes.equals(expected.bytes) && expected.bytes.equals(wanted), name);
    await closePage(page);
  }
});

row('both directions after a run: Undo on what Apply gave, then Apply on what Undo gave', async () => {
  const page = await openPage();
  await patchAndTarget(page, pageFile('fix.pat', PATCH), pageFile('game.bin', ORIGINAL));
  for (const [button, done, wanted] of [['#apply-button', 'Applied', PATCHED],
                                        ['#undo-button', 'Undone', ORIGINAL],
                                        ['#apply-button', 'Applied', PATCHED]]) {
    await page.click(button);
    await textOnce(page, '#apply-result', done);
    assert.ok((await download(page, '#apply-download')).bytes.equals(wanted), `${done}`);
    // The result is offered in the other direction at once.
    const offered = await page.$$eval('#apply-button, #undo-button', (bs) => bs.map((b) => !b.disabled));
    assert.deepEqual(offered, done === 'Applied' ? [false, true] : [true, false]);
  }
  await shot(page, '08-both-directions');
  // A patch made meanwhile in the other section leaves this one's files.
  await pick(page, '#original-input', pageFile('a.bin', ORIGINAL));
  await pick(page, '#patched-input', pageFile('b.bin', PATCHED));
  await page.click('#make-button');
  await textOnce(page, '#make-result', 'Made');
  await page.click('#undo-button');
  await textOnce(page, '#apply-result', 'Undone');
  assert.ok((await download(page, '#apply-download')).bytes.equals(ORIGINAL));
  await closePage(page);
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
  await textOnce(page, '#target-info', 'Apply writes');
  await page.click('#apply-button');
  await textOnce(page, '#apply-result', 'Applied');
  const got = await download(page, '#apply-download');
  assert.ok(got.bytes.equals(PATCHED));
  await closePage(page);
});

row('a self-applying executable dropped as the patch: its carried patch applies', async () => {
  const page = await openPage();
  const exe = pageFile('fix', fs.readFileSync(SELF_APPLYING));
  await pick(page, '#patch-input', exe);
  const info = await textOnce(page, '#patch-info', 'Patch for file');
  assert.match(info, /self-applying executable/);
  await pick(page, '#target-input', pageFile('game.bin', ORIGINAL));
  await textOnce(page, '#target-info', 'Apply writes');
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
  await closePage(page);
});

/// The words the page gives for the console's error line `err`, from the
/// page's own table of failures.
async function wordsFor(page, err) {
  const line = err.trim().split('\n')[0].replace(/^Error: /, '');
  return page.evaluate((message) => PAGE_FAILURES.find((f) => f.message === message).words, line);
}

row('a wrong file is refused in one sentence, with the console\'s status, and nothing offered',
    async () => {
  const other = Buffer.from(ORIGINAL);
  other[100000] ^= 1;  // outside every block
  const cases = [
    {name: 'same size, other bytes', bytes: seeded(ORIGINAL.length, 'other'), status: 10,
     says: 'The patch does not apply to this file (status 10).'},
    {name: 'another version: the blocks match, the rest differs', bytes: other, status: 10,
     says: 'Another file of the same size: the blocks match, the rest of the file differs (status 10).'},
    {name: 'another size', bytes: ORIGINAL.subarray(0, ORIGINAL.length - 1), status: 6},
  ];
  for (const [index, c] of cases.entries()) {
    const page = await openPage();
    const state = await patchAndTarget(page, pageFile('fix.pat', PATCH), pageFile('game.bin', c.bytes));
    const expected = consoleApply(c.bytes, ['--patch', 'fix.pat']);
    assert.equal(expected.status, c.status, c.name);
    assert.ok(expected.bytes.equals(c.bytes));
    const check = consoleApply(c.bytes, ['--check', 'fix.pat']);
    assert.equal(check.status, c.status, c.name);
    const says = c.says || `${await wordsFor(page, expected.err)} (status ${c.status}).`;
    const lines = state.split('\n');
    assert.equal(lines[lines.length - 1], says, `${c.name}: ${state}`);
    // The state line of the console is the page's sentence, and its lines
    // are beside it, the error among them.
    const stateLine = check.out.split('\n').find((line) => line.startsWith('State: '));
    if (stateLine) assert.ok(says.toLowerCase().startsWith(stateLine.slice(7).toLowerCase()), says);
    const transcript = await page.$eval('#apply-console', (e) => e.textContent);
    assert.ok(transcript.includes(expected.err.trim()), transcript);
    assert.equal(await page.$eval('#apply-button', (b) => b.disabled), true);
    assert.equal(await page.$eval('#undo-button', (b) => b.disabled), true);
    await shot(page, `08-wrong-file-${index + 1}`);
    await closePage(page);
  }
});

row('apply anyway: another version of the file takes the patch on its blocks alone, as the console does',
    async () => {
  const other = Buffer.from(ORIGINAL);
  other[100000] ^= 1;
  const page = await openPage();
  await patchAndTarget(page, pageFile('fix.pat', PATCH), pageFile('game.bin', other));
  assert.equal(await page.$eval('#anyway-box', (b) => b.hidden), false);
  assert.match(await page.$eval('#anyway-box', (b) => b.innerText), /--no-whole-file-check/);
  await shot(page, '09-apply-anyway');
  await page.click('#anyway-button');
  const said = await textOnce(page, '#apply-result', 'Applied');
  assert.match(said, /Applied to the blocks alone/);
  const got = await download(page, '#apply-download');
  const expected = consoleApply(other, ['--patch', 'fix.pat', '--no-whole-file-check']);
  assert.equal(expected.status, 0, expected.err);
  assert.ok(got.bytes.equals(expected.bytes) && !got.bytes.equals(other));
  // Undone the same way, on the blocks alone: the file as it was.
  await page.click('#undo-button');
  await textOnce(page, '#apply-result', 'Undone');
  assert.ok((await download(page, '#apply-download')).bytes.equals(other));
  await closePage(page);
  // A file that is the patch's own offers no such step.
  const plain = await openPage();
  await patchAndTarget(plain, pageFile('fix.pat', PATCH), pageFile('game.bin', seeded(ORIGINAL.length, 'other')));
  assert.equal(await plain.$eval('#anyway-box', (b) => b.hidden), true);
  await closePage(plain);
});

row('the file\'s own digest: as xxh128sum prints it, beside the two the patch expects', async () => {
  const other = seeded(ORIGINAL.length, 'digest');
  for (const [name, bytes] of [['game.bin', PATCHED], ['my copy.bin', other]]) {
    const file = pageFile(name, bytes);
    const sum = execFileSync('xxh128sum', [name], {cwd: path.dirname(file), encoding: 'utf8',
                                                   stdio: ['ignore', 'pipe', 'ignore']}).trim();
    const page = await openPage();
    await patchAndTarget(page, pageFile('fix.pat', PATCH), file);
    const digests = (await page.$eval('#digests', (e) => e.textContent)).split('\n');
    assert.equal(digests.length, 3, digests.join('\n'));
    assert.match(digests[0], /^Original file XXH3-128: [0-9a-f]{32}  game\.bin$/);
    assert.match(digests[1], /^Patched file XXH3-128: [0-9a-f]{32}  game\.bin$/);
    assert.equal(digests[2], `This file XXH3-128: ${sum}`);
    if (name === 'game.bin') assert.equal(digests[1].split(': ')[1], sum);
    await closePage(page);
  }
  // A file of another size is settled by its size, as the console settles
  // it: nothing of it is read, and no digest of it is shown.
  const page = await openPage();
  await patchAndTarget(page, pageFile('fix.pat', PATCH), pageFile('short.bin', ORIGINAL.subarray(7)));
  const digests = (await page.$eval('#digests', (e) => e.textContent)).split('\n');
  assert.equal(digests.length, 2, digests.join('\n'));
  await closePage(page);
});

row('a cut patch is refused when it is picked, its message never shown, as the console refuses it',
    async () => {
  const cases = [
    {name: 'cut by 3 bytes inside its records', bytes: PATCH.subarray(0, PATCH.length - 3)},
    {name: 'one stray byte after its records', bytes: Buffer.concat([PATCH, Buffer.from([0])])},
    {name: 'cut inside its header', bytes: PATCH.subarray(0, 12)},
  ];
  for (const [index, c] of cases.entries()) {
    const dir = sandbox({'game.bin': ORIGINAL, 'fix.pat': c.bytes});
    for (const args of [['--patch', 'fix.pat'], ['--check', 'fix.pat']]) {
      const expected = runIn(dir, VARNEL, args);
      assert.equal(expected.status, 8, `${c.name}: ${args}`);
      assert.ok(!expected.out.includes(MESSAGE.toString()));
    }
    assert.ok(fs.readFileSync(path.join(dir, 'game.bin')).equals(ORIGINAL));
    const page = await openPage();
    await pick(page, '#patch-input', pageFile('fix.pat', c.bytes));
    const shown = await textOnce(page, '#patch-info', '(status');
    assert.ok(shown.endsWith('This is not a whole patch: it is damaged, cut short or another ' +
                             'kind of file (status 8).'), `${c.name}: ${shown}`);
    assert.ok(!shown.includes('Patch for file'), shown);
    assert.equal(await page.$eval('#message-box', (b) => b.hidden), true);
    assert.equal(await page.$eval('#target-input', (i) => i.disabled), true);
    assert.equal(await page.$eval('#apply-button', (b) => b.disabled), true);
    await shot(page, `09-cut-patch-${index + 1}`);
    await closePage(page);
  }
});

row('the status table lists only what the page can give, each in words', async () => {
  const page = await openPage();
  const table = await page.$$eval('#status-table tbody tr',
                                  (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
  assert.ok(table.length > 0);
  for (const [status, words, line] of table) {
    assert.ok(Number(status) >= 4 && Number(status) <= 11, status);
    assert.ok(words.length > 0 && !/--|\(/.test(words), words);
    assert.ok(line.length > 0);
  }
  assert.deepEqual([...new Set(table.map((r) => Number(r[0])))], [4, 5, 6, 7, 8, 9, 10, 11]);
  // Each line is the tool's own, under its own status: the manual page's
  // list of them, which the unit tests hold to the tool's table of failures.
  const manual = consoleFailures();
  for (const [status, , line] of table) {
    assert.equal(manual.get(line), Number(status), `${line}: not the tool's line for status ${status}`);
  }
  await closePage(page);
});

row('opened from disk (a file: address) it runs: apply and download', async () => {
  const page = await openPage(undefined, `file://${PAGE_DIR}/index.html`);
  await patchAndTarget(page, pageFile('fix.pat', PATCH), pageFile('game.bin', ORIGINAL));
  await textOnce(page, '#target-info', 'Apply writes');
  assert.equal(await page.$eval('#cannot-start', (b) => b.hidden), true);
  await page.click('#apply-button');
  await textOnce(page, '#apply-result', 'Applied');
  assert.ok((await download(page, '#apply-download')).bytes.equals(PATCHED));
  await shot(page, '13-from-disk');
  await closePage(page);
});

row('opened where the browser allows no worker: the page says at once the line that serves it',
    async () => {
  const downloads = fs.mkdtempSync(path.join(work, 'downloads-'));
  const context = await browser.createBrowserContext(
      {downloadBehavior: {policy: 'allow', downloadPath: downloads}});
  const page = await context.newPage();
  // What Chromium did with a worker's file from a file: address.
  await page.evaluateOnNewDocument(() => {
    window.Worker = function Worker() {
      throw new DOMException('Failed to construct \'Worker\'', 'SecurityError');
    };
  });
  await page.goto(`file://${PAGE_DIR}/index.html`, {waitUntil: 'load'});
  const said = await textOnce(page, '#cannot-start', 'http.server');
  assert.ok(said.includes(`python3 -m http.server --bind 127.0.0.1 8000 --directory '${PAGE_DIR}/'`), said);
  assert.equal(await page.$eval('#patch-input', (i) => i.disabled), true);
  await shot(page, '14-cannot-start');
  await context.close();
});

row('make: the page\'s patch is the console\'s patch, byte for byte', async () => {
  const page = await openPage();
  await pick(page, '#original-input', pageFile('game.bin', ORIGINAL));
  await pick(page, '#patched-input', pageFile('game-fixed.bin', PATCHED));
  await pick(page, '#message-file', pageFile('readme.txt', MESSAGE));
  await page.click('#make-button');
  const result = await textOnce(page, '#make-result', 'Made');
  assert.match(result, /^Made fix\.pat: Found /);
  const found = consoleMake.out.split('\n').find((l) => l.startsWith('Found '));
  assert.ok(result.includes(found.replace(/\.$/, '')), result);
  await shot(page, '10-made');
  const got = await download(page, '#make-download');
  assert.equal(got.name, 'fix.pat');
  assert.ok(got.bytes.equals(PATCH), 'page and console made different patches');
  assert.equal(await page.$eval('#make-console', (e) => e.textContent), consoleMake.out);
  await closePage(page);
});

row('make refuses what the console refuses: identical files, sizes', async () => {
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
    const shown = await textOnce(page, '#make-result', '(status');
    assert.equal(shown, `${await wordsFor(page, expected.err)} (status ${c.status}).`, c.name);
    assert.ok((await page.$eval('#make-console', (e) => e.textContent)).includes(expected.err.trim()));
    assert.equal(await page.$eval('#make-download', (a) => a.hidden), true);
    await closePage(page);
  }
});

row('files above 4 GiB: the page makes the console\'s wide patch and checks the file', async () => {
  // Sparse files of 4 GiB + 1 byte that differ at the first and the last
  // byte: the smallest that need the wide layout, read in windows.
  const size = 2 ** 32 + 1;
  const dir = sandbox();
  for (const [name, bytes] of [['disc.img', 'ab'], ['disc-fixed.img', 'AB']]) {
    const file = path.join(dir, name);
    fs.writeFileSync(file, '');
    fs.truncateSync(file, size);
    const fd = fs.openSync(file, 'r+');
    fs.writeSync(fd, bytes[0], 0);
    fs.writeSync(fd, bytes[1], size - 1);
    fs.closeSync(fd);
  }
  const made = runIn(dir, VARNEL, ['--original', 'disc.img', '--patched', 'disc-fixed.img',
                                   '--patch', 'fix.pat']);
  assert.equal(made.status, 0, made.err);
  const consolePatch = fs.readFileSync(path.join(dir, 'fix.pat'));
  assert.equal(consolePatch.subarray(0, 6).toString(), 'PATCH8');
  const page = await openPage();
  await pick(page, '#original-input', path.join(dir, 'disc.img'));
  await pick(page, '#patched-input', path.join(dir, 'disc-fixed.img'));
  await page.click('#make-button');
  const result = await textOnce(page, '#make-result', 'Made', 600000);
  assert.match(result, /^Made fix\.pat: Found 2 bytes in 2 blocks/);
  const got = await download(page, '#make-download');
  assert.ok(got.bytes.equals(consolePatch), 'page and console made different patches');
  await patchAndTarget(page, path.join(dir, 'fix.pat'), path.join(dir, 'disc.img'), 600000);
  const state = await page.$eval('#target-info', (element) => element.innerText);
  assert.match(state, /disc\.img \(4 294 967 297 bytes\)\n+The patch applies to this file: Apply writes/);
  await shot(page, '11-above-4-gib');
  await closePage(page);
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
    // The key's name differs between the two protocols.
    const space = browserName === 'firefox' ? ' ' : 'Space';
    const [chooser] = await Promise.all([page.waitForFileChooser(), page.keyboard.press(space)]);
    await chooser.accept([file]);
  }
  await tabTo('patch-input');
  await chooseWithSpace(pageFile('fix.pat', PATCH));
  await textOnce(page, '#patch-info', 'Patch for file');
  await tabTo('target-input');
  await chooseWithSpace(pageFile('game.bin', ORIGINAL));
  await textOnce(page, '#target-info', 'Apply writes');
  // The page moves the focus to the button that applies.
  assert.equal(await page.evaluate(() => document.activeElement.id), 'apply-button');
  await page.keyboard.press('Enter');
  await textOnce(page, '#apply-result', 'Applied');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'apply-download');
  const got = await downloadBy(page, () => page.keyboard.press('Enter'));
  assert.ok(got.bytes.equals(PATCHED), 'Enter on the link downloaded other bytes');
  await closePage(page);
});

row('a file of tens of MiB, with changes across the edges of the store\'s pieces and slabs', async () => {
  // The worker counts a new patch in 1 MiB pieces and holds it in 16 MiB
  // slabs, each sealed into a Blob once written to its end (its read
  // windows and their edges are tested under node, in file_store_test.mjs):
  // blocks that straddle piece and slab edges, one long block over two
  // slabs, whose head is written back into the first slab once sealed, and
  // the last byte.
  const MiB = 1 << 20;
  const original = seeded(34 * MiB + 5, 'large');
  const patched = Buffer.from(original);
  for (const at of [65535, 65536, 4 * MiB - 2, 4 * MiB, 4 * MiB + 1, 8 * MiB - 1,
                    24 * MiB - 1, 32 * MiB, 32 * MiB + 1, original.length - 1]) {
    patched[at] ^= 0xa5;
  }
  patched.fill(0x33, 5 * MiB - 100, 22 * MiB);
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
  await textOnce(page, '#make-result', 'Made');
  const madeByPage = await download(page, '#make-download');
  assert.ok(madeByPage.bytes.equals(consolePatch), 'page and console made different patches');
  await closePage(page);

  for (const [from, reverse, wanted] of [[original, false, patched], [patched, true, original]]) {
    const page = await openPage();
    const state = await patchAndTarget(page, pageFile('big.pat', consolePatch), pageFile('game.bin', from));
    assert.match(state, reverse ? /already patched/ : /Apply writes/);
    await page.click(reverse ? '#undo-button' : '#apply-button');
    await textOnce(page, '#apply-result', reverse ? 'Undone' : 'Applied');
    const got = await download(page, '#apply-download');
    const applied = sandbox({'game.bin': from, 'big.pat': consolePatch});
    const run = runIn(applied, VARNEL, ['--patch', 'big.pat', ...(reverse ? ['--reverse'] : [])]);
    assert.equal(run.status, 0, run.err);
    const expected = fs.readFileSync(path.join(applied, 'game.bin'));
    assert.ok(got.bytes.equals(expected) && expected.equals(wanted), `reverse=${reverse}`);
    await closePage(page);
  }
});

// ---- Patch sets: the files of a folder

/// The folder of a set's rows, version 1.0: nested folders, a UTF-8 name and
/// a file that the set leaves alone.
const APP_10 = {
  'bin/app.exe': seeded(70 * 1024 + 3, 'app.exe'),
  'data/levels.dat': seeded(200 * 1024, 'levels'),
  'notes/été.txt': Buffer.from('Level 3 is too hard.\n'),
  'same.txt': Buffer.from('Left alone.\n'),
};
/// The same folder fixed: three files changed.
const APP_FIXED = {...APP_10};
/// Version 1.1 of the folder: another app.exe.
const APP_11 = {...APP_10};
{
  const exe = Buffer.from(APP_10['bin/app.exe']);
  exe[100] ^= 1;
  exe.fill(0x90, 40000, 40100);
  APP_FIXED['bin/app.exe'] = exe;
  const levels = Buffer.from(APP_10['data/levels.dat']);
  levels[0] ^= 0xff;
  levels[levels.length - 1] ^= 0xff;
  APP_FIXED['data/levels.dat'] = levels;
  APP_FIXED['notes/été.txt'] = Buffer.from('Level 3 is too easy.\n');
  const older = Buffer.from(APP_10['bin/app.exe']);
  older.fill(0x11, 9000, 9010);
  APP_11['bin/app.exe'] = older;
}

/// Writes `files` (relative name -> Buffer) into `dir`.
function writeTree(dir, files) {
  for (const [name, bytes] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), {recursive: true});
    fs.writeFileSync(path.join(dir, name), bytes);
  }
  return dir;
}

/// The files under `dir`, by relative name.
function readTree(dir, prefix = '') {
  const files = {};
  for (const entry of fs.readdirSync(dir, {withFileTypes: true})) {
    const name = prefix + entry.name;
    if (entry.isDirectory()) Object.assign(files, readTree(path.join(dir, entry.name), name + '/'));
    else files[name] = fs.readFileSync(path.join(dir, entry.name));
  }
  return files;
}

/// The console's sets: fix.pat for 1.0, multi.pat for 1.0 and 1.1.
const setsMade = sandbox();
writeTree(path.join(setsMade, 'app-1.0'), APP_10);
writeTree(path.join(setsMade, 'app-1.1'), APP_11);
writeTree(path.join(setsMade, 'app-fixed'), APP_FIXED);
for (const [name, originals] of [['fix.pat', ['app-1.0']], ['multi.pat', ['app-1.0', 'app-1.1']]]) {
  const args = originals.flatMap((each) => ['--original', each]);
  const made = runIn(setsMade, VARNEL, [...args, '--patched', 'app-fixed', '--patch', name]);
  assert.equal(made.status, 0, made.err);
}
fs.writeFileSync(path.join(setsMade, 'readme.txt'), MESSAGE);
for (const extra of [['--message', 'readme.txt'], ['--executable']]) {
  const made = runIn(setsMade, VARNEL, ['--original', 'app-1.0', '--patched', 'app-fixed', '--patch',
                                        extra[0] === '--executable' ? 'fix' : 'told.pat', ...extra]);
  assert.equal(made.status, 0, made.err);
}
const SET = path.join(setsMade, 'fix.pat');
const MULTI = path.join(setsMade, 'multi.pat');
/// The set of SET's files with MESSAGE, and SET's self-applying copy.
const TOLD_SET = fs.readFileSync(path.join(setsMade, 'told.pat'));
const SET_COPY = path.join(setsMade, 'fix');

/// What the console does with the set `setFile` in a folder holding
/// `files`, run there with `args` naming the set as `fix.pat`: its streams,
/// status and the folder after it.
function consoleSet(setFile, files, args) {
  const dir = writeTree(sandbox(), files);
  fs.copyFileSync(setFile, path.join(dir, 'fix.pat'));
  const run = runIn(dir, VARNEL, args);
  fs.rmSync(path.join(dir, 'fix.pat'));
  // The names are UTF-8, as the page shows them.
  const utf8 = (text) => Buffer.from(text, 'latin1').toString('utf8');
  return {status: run.status, out: utf8(run.out), err: utf8(run.err), files: readTree(dir)};
}

/// The files of `after` that differ from those of `before`.
function changedFiles(before, after) {
  return Object.fromEntries(Object.entries(after).filter(([name, bytes]) =>
    !before[name] || !before[name].equals(bytes)));
}

/// Asserts that two sets of files are equal, name for name, byte for byte.
function assertSameFiles(actual, expected, what) {
  assert.deepEqual(Object.keys(actual).sort(), Object.keys(expected).sort(), what);
  for (const name of Object.keys(expected)) {
    assert.ok(actual[name].equals(expected[name]), `${what}: ${name} differs`);
  }
}

/// Gives the page the set `setFile` as fix.pat.
async function pickSet(page, setFile) {
  await page.$$eval('#patch-info, #target-info', (boxes) => boxes.forEach((b) => b.replaceChildren()));
  // A file of the same name picked again is a change too.
  await page.$eval('#patch-input', (input) => { input.value = ''; });
  await pick(page, '#patch-input', pageFile('fix.pat', fs.readFileSync(setFile)));
  return textOnce(page, '#patch-info', 'Patch set for');
}

/// Gives the page the folder `app` holding `files`, through what the
/// browser offers, and waits for the check. The browsers' own folder
/// pickers cannot be driven headless: in chromium a folder of the page's
/// private storage stands in for the one the user would pick (written
/// through the same File System Access API); in Firefox the files are
/// picked from a real folder on disk and carry their path below it, as
/// the folder input gives them.
async function giveFolder(page, files) {
  await page.$eval('#target-info', (box) => box.replaceChildren());
  if (browserName === 'chromium') {
    await page.evaluate(async (entries) => {
      const root = await navigator.storage.getDirectory();
      await root.removeEntry('app', {recursive: true}).catch(() => {});
      const app = await root.getDirectoryHandle('app', {create: true});
      for (const [name, base64] of entries) {
        const parts = name.split('/');
        let at = app;
        for (const part of parts.slice(0, -1)) at = await at.getDirectoryHandle(part, {create: true});
        const writable = await (await at.getFileHandle(parts.at(-1), {create: true})).createWritable();
        await writable.write(Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)));
        await writable.close();
      }
      window.showDirectoryPicker = async () => app;
    }, Object.entries(files).map(([name, bytes]) => [name, bytes.toString('base64')]));
    await page.click('#folder-button');
  } else {
    assert.equal(await page.$eval('#folder-input', (input) => input.webkitdirectory), true);
    const dir = writeTree(path.join(sandbox(), 'app'), files);
    const names = Object.keys(files);
    await page.evaluate(() => {
      const input = document.createElement('input');
      input.type = 'file';
      input.multiple = true;
      input.id = 'folder-stand-in';
      document.body.append(input);
    });
    const input = await page.$('#folder-stand-in');
    await input.uploadFile(...names.map((name) => path.join(dir, name)));
    await page.evaluate((names) => {
      const input = document.getElementById('folder-stand-in');
      const list = [...input.files].map((file, i) =>
        Object.defineProperty(file, 'webkitRelativePath', {value: `app/${names[i]}`}));
      input.remove();
      takeFolderFiles(list);
    }, names);
  }
  await page.waitForFunction(() => {
    const text = document.querySelector('#target-info').textContent;
    return text !== '' && !text.includes('Checking');
  }, {timeout: 60000});
  return page.$eval('#target-info', (element) => element.innerText);
}

/// The files of the folder `app` in the page's private storage (chromium).
async function folderInStorage(page) {
  const entries = await page.evaluate(async () => {
    const out = [];
    async function walk(folder, prefix) {
      for await (const [name, handle] of folder.entries()) {
        if (handle.kind === 'directory') {
          await walk(handle, `${prefix}${name}/`);
          continue;
        }
        let text = '';
        for (const byte of new Uint8Array(await (await handle.getFile()).arrayBuffer())) {
          text += String.fromCharCode(byte);
        }
        out.push([prefix + name, btoa(text)]);
      }
    }
    await walk(await (await navigator.storage.getDirectory()).getDirectoryHandle('app'), '');
    return out;
  });
  return Object.fromEntries(entries.map(([name, base64]) => [name, Buffer.from(base64, 'base64')]));
}

/// Clicks `button` (Apply or Undo) on a set and returns the files the run
/// changed: in chromium those written into the folder once the
/// confirmation is accepted, compared with `before`, the folder before
/// it; in Firefox the files of the archive downloaded, unpacked with the
/// system's own unzip.
async function runSetOnPage(page, button, before) {
  if (browserName === 'chromium') {
    const asked = [];
    const answer = async (dialog) => {
      asked.push(dialog.message());
      await dialog.accept();
    };
    page.on('dialog', answer);
    await page.click(button);
    await textOnce(page, '#apply-result', 'Written');
    page.off('dialog', answer);
    assert.equal(asked.length, 1);
    assert.match(asked[0], /^Write \d+ files? into the folder app\?/);
    return changedFiles(before, await folderInStorage(page));
  }
  await page.click(button);
  await textOnce(page, '#apply-result', 'as one archive');
  const archive = await download(page, '#apply-download');
  assert.match(archive.name, /^app \((patched|undone)\)\.zip$/);
  const dir = sandbox({'set.zip': archive.bytes});
  const unpacked = path.join(dir, 'out');
  // The names are UTF-8 (the archive says so), which unzip keeps as they
  // are in a UTF-8 locale.
  execFileSync('unzip', ['-q', path.join(dir, 'set.zip'), '-d', unpacked],
               {env: {...process.env, LC_ALL: 'C.UTF-8'}});
  return readTree(unpacked);
}

/// The rows of the page's table of files: name, size and what it holds.
function tableRows(page) {
  return page.$$eval('#folder-table tbody tr', (rows) =>
    rows.map((row) => [...row.cells].map((cell) => cell.textContent)));
}

/// The console's lines of each file in `out`, as the page's table shows
/// them.
function consoleRows(out) {
  return out.split('\n').flatMap((line) => {
    const found = /^File (.*) \((\d+) bytes\): (.*)$/.exec(line);
    if (found) {
      return [[found[1], Number(found[2]).toLocaleString('en-US').replace(/,/g, ' ') + ' bytes',
               found[3]]];
    }
    // A file that is not there has no size.
    const missing = /^File (.*): (.*)$/.exec(line);
    return missing ? [[missing[1], '', missing[2]]] : [];
  });
}

row('a folder set: checked as the console checks it, applied, then undone', async () => {
  const page = await openPage();
  assert.match(await pickSet(page, SET), /Patch set for 3 files of a folder/);
  const state = await giveFolder(page, APP_10);
  const check = consoleSet(SET, APP_10, ['--check', 'fix.pat']);
  assert.equal(check.status, 0);
  assert.match(state, /The patch applies to every file: Apply writes the patched bytes\./);
  assert.deepEqual(await tableRows(page), consoleRows(check.out));
  assert.equal(await page.$eval('#apply-console', (box) => box.textContent), check.out);
  await shot(page, '30-set-checked');

  const applied = consoleSet(SET, APP_10, ['--patch', 'fix.pat']);
  assert.equal(applied.status, 0, applied.err);
  const patched = changedFiles(APP_10, applied.files);
  assert.equal(Object.keys(patched).length, 3);
  assertSameFiles(await runSetOnPage(page, '#apply-button', APP_10), patched, 'applied');
  await textOnce(page, '#target-info', 'Every file is already patched: Undo puts the original');
  assert.equal(await page.$eval('#apply-button', (b) => b.disabled), true);
  await shot(page, '31-set-applied');

  const undone = await runSetOnPage(page, '#undo-button', applied.files);
  assertSameFiles(undone, changedFiles(applied.files, APP_10), 'undone');
  await textOnce(page, '#target-info', 'The patch applies to every file');
  await closePage(page);
});

row('a folder set in place: nothing written until the confirmation is accepted', async () => {
  const page = await openPage();
  await pickSet(page, SET);
  await giveFolder(page, APP_10);
  page.once('dialog', (dialog) => dialog.dismiss());
  await page.click('#apply-button');
  await textOnce(page, '#apply-result', 'Nothing written: the folder is as it was.');
  assertSameFiles(await folderInStorage(page), APP_10, 'declined');
  await textOnce(page, '#target-info', 'The patch applies to every file');
  await closePage(page);
}, 'chromium');

row('a set on a folder of another version, a file missing: refused in one sentence, nothing written or offered',
    async () => {
  const page = await openPage();
  await pickSet(page, SET);
  const missing = {...APP_10};
  delete missing['data/levels.dat'];
  for (const [files, status, sentence] of [
    [APP_11, 10, 'The patch does not apply to this folder: bin/app.exe is another version of that file'],
    [missing, 4, 'The patch does not apply to this folder: data/levels.dat is missing or cannot be opened'],
  ]) {
    const state = await giveFolder(page, files);
    const check = consoleSet(SET, files, ['--check', 'fix.pat']);
    assert.equal(check.status, status);
    assert.ok(state.endsWith(`\n${sentence} (status ${status}).`), state);
    assert.equal(state.split('\n').filter((line) => /status/.test(line)).length, 1);
    // The console's lines, then those of the check the other way.
    const transcript = await page.$eval('#apply-console', (box) => box.textContent);
    assert.equal(transcript.slice(0, check.out.length + check.err.length), check.out + check.err);
    assert.deepEqual(await tableRows(page), consoleRows(check.out));
    assert.equal(await page.$eval('#apply-button', (b) => b.disabled), true);
    assert.equal(await page.$eval('#undo-button', (b) => b.disabled), true);
    assert.equal(await page.$eval('#apply-download', (link) => link.hidden), true);
    if (browserName === 'chromium') assertSameFiles(await folderInStorage(page), files, 'refused');
  }
  await shot(page, '32-set-other-version');
  await closePage(page);
});

row('a set an interrupted run left partly applied: both ways offered; Finish applying gives the patched folder',
    async () => {
  const page = await openPage();
  await pickSet(page, SET);
  const half = {...APP_10, 'bin/app.exe': APP_FIXED['bin/app.exe']};
  const check = consoleSet(SET, half, ['--check', 'fix.pat']);
  assert.equal(check.status, 0);
  assert.match(check.out, /State: partly patched by an interrupted run/);
  const state = await giveFolder(page, half);
  assert.match(state, /Partly patched by an interrupted run: "Finish applying" writes the rest of the set, "Undo what was applied" puts the original bytes back\./);
  assert.equal(await page.$eval('#apply-button', (b) => b.textContent), 'Finish applying');
  assert.equal(await page.$eval('#undo-button', (b) => b.disabled), false);
  const applied = consoleSet(SET, half, ['--patch', 'fix.pat']);
  assert.equal(applied.status, 0, applied.err);
  assertSameFiles(applied.files, APP_FIXED, 'the console');
  assertSameFiles(await runSetOnPage(page, '#apply-button', half), changedFiles(half, APP_FIXED),
                  'finished');
  await closePage(page);
});

row('a cut set is refused when it is picked, its message never shown; a self-applying copy of a set applies',
    async () => {
  const page = await openPage();
  const cases = [
    {name: 'cut by 3 bytes', bytes: TOLD_SET.subarray(0, TOLD_SET.length - 3)},
    {name: 'one stray byte after it', bytes: Buffer.concat([TOLD_SET, Buffer.from([0])])},
    {name: 'cut inside its index', bytes: TOLD_SET.subarray(0, 40)},
  ];
  for (const c of cases) {
    const dir = writeTree(sandbox({'fix.pat': c.bytes}), APP_10);
    const expected = runIn(dir, VARNEL, ['--check', 'fix.pat']);
    assert.equal(expected.status, 8, c.name);
    await page.$eval('#patch-input', (input) => { input.value = ''; });
    await pick(page, '#patch-input', pageFile('fix.pat', c.bytes));
    const shown = await textOnce(page, '#patch-info', '(status');
    assert.ok(shown.endsWith('This is not a whole patch: it is damaged, cut short or another ' +
                             'kind of file (status 8).'), `${c.name}: ${shown}`);
    assert.equal(await page.$eval('#message-box', (b) => b.hidden), true);
    assert.equal(await page.$eval('#folder-box', (b) => b.hidden), true);
  }
  // Whole, the same set shows its message.
  await page.$eval('#patch-input', (input) => { input.value = ''; });
  await pick(page, '#patch-input', pageFile('fix.pat', TOLD_SET));
  await textOnce(page, '#patch-info', 'Patch set for 3 files');
  assert.equal(await page.$eval('#message-text', (box) => box.textContent), MESSAGE.toString());
  await page.$eval('#patch-input', (input) => { input.value = ''; });
  await pick(page, '#patch-input', pageFile('fix', fs.readFileSync(SET_COPY)));
  assert.match(await textOnce(page, '#patch-info', 'Patch set for'),
               /fix is a self-applying executable; its patch is read out of it\.\n+Patch set for 3 files/);
  await giveFolder(page, APP_10);
  assertSameFiles(await runSetOnPage(page, '#apply-button', APP_10),
                  changedFiles(APP_10, APP_FIXED), 'applied from the copy');
  await closePage(page);
});

row('a set of several versions: the version found is shown; undo asks which version', async () => {
  const page = await openPage();
  assert.match(await pickSet(page, MULTI), /2 versions of the folder.*1\. app-1\.0, 2\. app-1\.1/);
  const state = await giveFolder(page, APP_11);
  assert.match(state, /This folder is version 2: app-1\.1\./);
  assert.equal(await page.$eval('#set-version', (select) => select.value), '2');
  const applied = consoleSet(MULTI, APP_11, ['--patch', 'fix.pat']);
  assert.equal(applied.status, 0, applied.err);
  assertSameFiles(await runSetOnPage(page, '#apply-button', APP_11),
                  changedFiles(APP_11, applied.files), 'applied');

  // A folder of neither version.
  const neither = {...APP_11, 'data/levels.dat': seeded(200 * 1024, 'other')};
  assert.equal(consoleSet(MULTI, neither, ['--check', 'fix.pat']).status, 10);
  assert.match(await giveFolder(page, neither),
               /\nThis folder is none of the versions the patch was made for \(status 10\)\.$/);
  assert.equal(await page.$eval('#apply-button', (b) => b.disabled), true);

  // The patched folder picked afresh: no version can be found by its
  // digests, so the undo waits for one to be chosen.
  await pickSet(page, MULTI);
  const patchedState = await giveFolder(page, applied.files);
  assert.match(patchedState, /Every file is already patched: choose the version to go back to/);
  assert.equal(await page.$eval('#undo-button', (b) => b.disabled), true);
  await page.select('#set-version', '1');
  await textOnce(page, '#target-info', 'Undo puts the original bytes back');
  assert.equal(await page.$eval('#undo-button', (b) => b.disabled), false);
  await shot(page, '33-set-version-chosen');
  const undone = consoleSet(MULTI, applied.files, ['--patch', 'fix.pat', '--reverse',
                                                   '--folder-version', '1']);
  assert.equal(undone.status, 0, undone.err);
  assertSameFiles(await runSetOnPage(page, '#undo-button', applied.files),
                  changedFiles(applied.files, APP_10), 'undone to 1.0');
  await closePage(page);
});

row('200 % zoom: nothing is cut off or needs sideways scrolling', async () => {
  // A 1280 pixel wide window at 200 % is 640 CSS pixels wide.
  const page = await openPage({width: 640, height: 900, deviceScaleFactor: 2});
  await patchAndTarget(page, pageFile('fix.pat', PATCH), pageFile('game.bin', ORIGINAL));
  const widths = await page.evaluate(() => ({scroll: document.documentElement.scrollWidth,
                                             client: document.documentElement.clientWidth}));
  assert.ok(widths.scroll <= widths.client, JSON.stringify(widths));
  await shot(page, '12-zoom-200');
  await closePage(page);
});

row('nothing leaves the machine: every request is one of the page\'s own files', async () => {
  const page = await openPage();
  const csp = await page.$eval('meta[http-equiv="Content-Security-Policy"]', (m) => m.content);
  assert.match(csp, /default-src 'none'/);
  assert.ok(!/\bhttps?:|\*/.test(csp), csp);
  await closePage(page);
  const own = new Set(fs.readdirSync(PAGE_DIR).map((name) => `/${name}`).concat(['/']));
  // Addresses of the page's own files, of what it made itself, and of what
  // the browser holds inside it (Firefox's fonts as data: addresses).
  const foreign = requested.filter((url) => !url.startsWith(`${ORIGIN}/`) && !/^(blob|data):/.test(url) &&
                                           !url.startsWith(`file://${PAGE_DIR}/`));
  assert.deepEqual(foreign, []);
  assert.deepEqual(served.filter((url) => !own.has(url)), []);
  // The worker comes from a script the page holds; the module is inside it.
  assert.ok(served.includes('/worker_source.js'));
});

// ---- Run

let passed = 0;
let failed = 0;
for (browserName of BROWSERS) {
  browser = await launch(browserName);
  console.log(`== ${browserName} ${await browser.version()}`);
  for (const {name, body, only} of rows) {
    if ((only && only !== browserName) || !name.includes(ROWS)) continue;
    try {
      await body();
      passed++;
      console.log(`ok: ${browserName}: ${name}`);
    } catch (error) {
      failed++;
      console.log(`FAILED: ${browserName}: ${name}\n  ${String(error.stack || error).split('\n').join('\n  ')}`);
    }
  }
  await browser.close();
}
server.close();
fs.rmSync(work, {recursive: true, force: true});
console.log(`screenshots in ${SCREENSHOTS}`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
