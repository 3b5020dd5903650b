// Times the web page against the browser's own floor and the console tool:
// making and applying a patch for pairs of inputs (bench/gen.c), in Debian's
// chromium and firefox-esr, headless, with the page served on 127.0.0.1.
// Prints a Markdown table per browser.
//
//   node bench/web_page.mjs VARNEL PAGE_DIR WORK KIND:MIB...
//
// Each page row runs from the click on the button to the download of its
// result complete on disk. Its floor is measured in the same run and the
// same browser: the same inputs read once in the page in 16 MiB slices and
// a result of the same size downloaded, no tool work. The console's time is
// the process's. Each figure is the median of RUNS runs. Peak memory is the
// largest resident set of the browser's processes together, sampled every
// 100 ms. BROWSERS names the browsers (by default both).
import {execFileSync, spawnSync} from 'node:child_process';
import {createRequire} from 'node:module';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

const require = createRequire(new URL('../tests/web/package.json', import.meta.url));
const puppeteer = require('puppeteer-core');

const [varnel, pageDir, work, ...cases] = process.argv.slice(2);
const RUNS = Number(process.env.RUNS || 3);
const BROWSERS = (process.env.BROWSERS || 'chromium,firefox').split(',');
const gen = path.join(work, 'gen');

const server = http.createServer((request, response) => {
  const file = path.join(pageDir, request.url === '/' ? 'index.html' : path.basename(request.url));
  if (!fs.existsSync(file)) return response.writeHead(404).end();
  const type = file.endsWith('.js') ? 'text/javascript' : file.endsWith('.html') ? 'text/html'
    : file.endsWith('.css') ? 'text/css' : 'image/svg+xml';
  response.writeHead(200, {'Content-Type': type}).end(fs.readFileSync(file));
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

let browser = null;

async function launch(name) {
  if (name === 'firefox') {
    return puppeteer.launch({browser: 'firefox', executablePath: '/usr/bin/firefox-esr', headless: true,
                             protocolTimeout: 0});
  }
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'varnel-bench-chromium-'));
  return puppeteer.launch({
    executablePath: '/usr/bin/chromium', headless: true, protocolTimeout: 0,
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync',
           `--user-data-dir=${profile}`, ...(process.getuid() === 0 ? ['--no-sandbox'] : [])],
  });
}

/// The resident set of the browser and all its children, in MiB.
function browserRss() {
  const root = browser.process().pid;
  const out = spawnSync('ps', ['-e', '-o', 'pid=,ppid=,rss='], {encoding: 'utf8'}).stdout;
  const rows = out.trim().split('\n').map((l) => l.trim().split(/\s+/).map(Number));
  const family = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, ppid] of rows) if (family.has(ppid) && !family.has(pid)) { family.add(pid); grew = true; }
  }
  return rows.filter(([pid]) => family.has(pid)).reduce((sum, [, , rss]) => sum + rss, 0) / 1024;
}

/// A page of its own, saving downloads into a fresh folder (`page.downloads`).
async function openPage() {
  const downloads = fs.mkdtempSync(path.join(work, 'downloads-'));
  const context = await browser.createBrowserContext(
      {downloadBehavior: {policy: 'allow', downloadPath: downloads}});
  const page = await context.newPage();
  page.downloads = downloads;
  await page.goto(`${origin}/`);
  return page;
}

async function closePage(page) {
  await page.browserContext().close();
  fs.rmSync(page.downloads, {recursive: true, force: true});
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/// Waits until the page's download folder holds one complete file of `size`
/// bytes, and removes it.
async function downloaded(page, size) {
  for (;;) {
    const names = fs.readdirSync(page.downloads);
    if (names.length === 1 && !/\.(part|crdownload)$/.test(names[0])) {
      const file = path.join(page.downloads, names[0]);
      if (fs.statSync(file).size === size) {
        fs.rmSync(file);
        return;
      }
    }
    await pause(10);
  }
}

/// Runs `action` while sampling memory; returns its seconds and the peak.
async function measured(action) {
  let peak = browserRss();
  const timer = setInterval(() => { peak = Math.max(peak, browserRss()); }, 100);
  const started = performance.now();
  await action();
  const seconds = (performance.now() - started) / 1000;
  clearInterval(timer);
  return {seconds, peak: Math.max(peak, browserRss())};
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function summary(results) {
  return {seconds: median(results.map((r) => r.seconds)), peak: Math.max(...results.map((r) => r.peak))};
}

function consoleSeconds(dir, args, prepare) {
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    if (prepare) prepare();
    const started = performance.now();
    const run = spawnSync(varnel, args, {cwd: dir, stdio: 'ignore'});
    times.push((performance.now() - started) / 1000);
    if (run.status !== 0) throw new Error(`varnel ${args.join(' ')}: status ${run.status}`);
  }
  return median(times);
}

/// The browser's floor: `files` read once in the page in 16 MiB slices, then
/// a result of `resultSize` bytes, made of what was read, downloaded.
async function floor(files, resultSize) {
  const results = [];
  for (let i = 0; i < RUNS; i++) {
    const page = await openPage();
    await page.evaluate(() => {
      const input = document.createElement('input');
      input.type = 'file';
      input.multiple = true;
      input.id = 'floor-input';
      document.body.append(input);
    });
    await (await page.$('#floor-input')).uploadFile(...files);
    results.push(await measured(async () => {
      await page.evaluate(async (size) => {
        // As the page's worker does: chromium takes a Blob above 500 MiB
        // only once it has worked out its limits, which a Blob made from
        // a stream makes it do at once.
        await new Response(new ReadableStream({
          start(controller) {
            controller.enqueue(new Uint8Array(1));
            controller.close();
          },
        })).blob();
        const SLICE = 1 << 24;
        const parts = [];
        let held = 0;
        for (const file of document.getElementById('floor-input').files) {
          for (let at = 0; at < file.size; at += SLICE) {
            const bytes = new Uint8Array(await file.slice(at, Math.min(file.size, at + SLICE)).arrayBuffer());
            const keep = Math.min(bytes.length, size - held);
            if (keep > 0) parts.push(bytes.subarray(0, keep));
            held += Math.max(0, keep);
          }
        }
        // A result larger than the inputs (a dense patch) repeats them.
        for (let i = 0; held < size; i++) {
          const part = parts[i % parts.length].subarray(0, size - held);
          parts.push(part);
          held += part.length;
        }
        const link = document.createElement('a');
        link.href = URL.createObjectURL(new Blob(parts));
        link.download = 'floor.bin';
        document.body.append(link);
        link.click();
      }, resultSize);
      await downloaded(page, resultSize);
    }));
    await closePage(page);
  }
  return summary(results);
}

/// A make whose patch is above the page's limit on written data: the
/// page's refusal, its seconds from the click and the peak.
async function pageRefusal(dir) {
  const page = await openPage();
  await (await page.$('#original-input')).uploadFile(path.join(dir, 'game.bin'));
  await (await page.$('#patched-input')).uploadFile(path.join(dir, 'game-fixed.bin'));
  const result = await measured(async () => {
    await page.click('#make-button');
    await page.waitForFunction(() => document.querySelector('#make-result').textContent.includes('(status'),
                               {timeout: 0, polling: 50});
  });
  result.shown = await page.$eval('#make-result', (e) => e.textContent);
  await closePage(page);
  return result;
}

async function pageMake(dir, patchBytes) {
  const results = [];
  for (let i = 0; i < RUNS; i++) {
    const page = await openPage();
    await (await page.$('#original-input')).uploadFile(path.join(dir, 'game.bin'));
    await (await page.$('#patched-input')).uploadFile(path.join(dir, 'game-fixed.bin'));
    results.push(await measured(async () => {
      await page.click('#make-button');
      await page.waitForFunction(() => !document.querySelector('#make-download').hidden ||
                                       document.querySelector('#make-result').textContent.includes('(status'),
                                 {timeout: 0, polling: 10});
      const shown = await page.$eval('#make-result', (e) => e.textContent);
      if (!shown.startsWith('Made')) throw new Error(shown);
      await page.click('#make-download');
      await downloaded(page, patchBytes);
    }));
    await closePage(page);
  }
  return summary(results);
}

async function pageApply(dir, targetBytes) {
  const results = [];
  for (let i = 0; i < RUNS; i++) {
    const page = await openPage();
    await (await page.$('#patch-input')).uploadFile(path.join(dir, 'fix.pat'));
    await page.waitForFunction(() => document.querySelector('#patch-info').textContent.includes('Patch for'),
                               {timeout: 0});
    await (await page.$('#target-input')).uploadFile(path.join(dir, 'game.bin'));
    await page.waitForFunction(() => document.querySelector('#target-info').textContent.includes('Apply writes'),
                               {timeout: 0, polling: 50});
    results.push(await measured(async () => {
      await page.click('#apply-button');
      await page.waitForFunction(() => !document.querySelector('#apply-download').hidden ||
                                       document.querySelector('#apply-result').textContent.includes('(status'),
                                 {timeout: 0, polling: 10});
      const shown = await page.$eval('#apply-result', (e) => e.textContent);
      if (!shown.startsWith('Applied')) throw new Error(shown);
      await page.click('#apply-download');
      await downloaded(page, targetBytes);
    }));
    await closePage(page);
  }
  return summary(results);
}

const s = (x) => `${x.toFixed(2)} s`;
const ratio = (a, b) => `${(a / b).toFixed(2)}`;

/// The inputs of each case, made once, with the console's times. over:MIB
/// is a dense pair whose patch (twice MIB) is above the page's limit on
/// written data: the page must refuse it in words, not freeze.
const inputs = [];
const refusals = [];
for (const wanted of cases) {
  const [given, mib] = wanted.split(':');
  const kind = given === 'over' ? 'dense' : given;
  const dir = path.join(work, `${kind}-${mib}`);
  fs.mkdirSync(dir, {recursive: true});
  if (!fs.existsSync(path.join(dir, 'game-fixed.bin'))) {
    execFileSync(gen, [kind, String(Number(mib) * 1048576), '7', path.join(dir, 'game.bin'),
                       path.join(dir, 'game-fixed.bin')]);
  }
  if (given === 'over') {
    refusals.push({mib, dir});
    continue;
  }
  const make = consoleSeconds(dir, ['--original', 'game.bin', '--patched', 'game-fixed.bin', '--patch', 'fix.pat'],
                              () => fs.rmSync(path.join(dir, 'fix.pat'), {force: true}));
  const target = path.join(dir, 'target');
  fs.mkdirSync(target, {recursive: true});
  const apply = consoleSeconds(target, ['--patch', '../fix.pat'], () => {
    fs.copyFileSync(path.join(dir, 'game.bin'), path.join(target, 'game.bin'));
  });
  // The patch names game.bin relative to where it is applied.
  fs.rmSync(target, {recursive: true, force: true});
  inputs.push({kind, mib, dir, make, apply, patchBytes: fs.statSync(path.join(dir, 'fix.pat')).size,
               targetBytes: fs.statSync(path.join(dir, 'game.bin')).size});
}

for (const name of BROWSERS) {
  browser = await launch(name);
  console.log(`\n${name} ${await browser.version()}, at rest ${browserRss().toFixed(0)} MiB resident\n`);
  console.log('| input | patch | make: console | make: floor | make: page | page / floor | ' +
              'apply: console | apply: floor | apply: page | page / floor | page peak memory |');
  console.log('|---|---|---|---|---|---|---|---|---|---|---|');
  for (const c of inputs) {
    const original = path.join(c.dir, 'game.bin');
    const patched = path.join(c.dir, 'game-fixed.bin');
    const makeFloor = await floor([original, patched], c.patchBytes);
    const pm = await pageMake(c.dir, c.patchBytes);
    const applyFloor = await floor([path.join(c.dir, 'fix.pat'), original], c.targetBytes);
    const pa = await pageApply(c.dir, c.targetBytes);
    console.log(`| ${c.kind} ${c.mib} MiB | ${(c.patchBytes / 1048576).toFixed(1)} MiB | ${s(c.make)} | ` +
                `${s(makeFloor.seconds)} | ${s(pm.seconds)} | ${ratio(pm.seconds, makeFloor.seconds)} | ` +
                `${s(c.apply)} | ${s(applyFloor.seconds)} | ${s(pa.seconds)} | ` +
                `${ratio(pa.seconds, applyFloor.seconds)} | ${Math.max(pm.peak, pa.peak).toFixed(0)} MiB |`);
  }
  for (const r of refusals) {
    const refused = await pageRefusal(r.dir);
    console.log(`\ndense ${r.mib} MiB (a ${2 * r.mib} MiB patch): "${refused.shown}" after ` +
                `${refused.seconds.toFixed(2)} s, peak ${refused.peak.toFixed(0)} MiB`);
  }
  await browser.close();
}
server.close();
