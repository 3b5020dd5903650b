// Times the web page against the console tool: making and applying a patch
// for pairs of inputs (bench/gen.c), in Debian's chromium, headless, with
// the page served on 127.0.0.1. Prints a Markdown table.
//
//   node bench/web_page.mjs VARNEL PAGE_DIR WORK KIND:MIB...
//
// The page's time runs from the click to the result offered (the worker's
// run and the Blob it hands over); the console's is the process's, each
// the median of RUNS runs. Peak memory is the largest resident set of all
// chromium processes together, sampled every 100 ms.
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
const gen = path.join(work, 'gen');

const server = http.createServer((request, response) => {
  const file = path.join(pageDir, request.url === '/' ? 'index.html' : path.basename(request.url));
  if (!fs.existsSync(file)) return response.writeHead(404).end();
  const type = file.endsWith('.wasm') ? 'application/wasm' : file.endsWith('.js') ? 'text/javascript'
    : file.endsWith('.html') ? 'text/html' : file.endsWith('.css') ? 'text/css' : 'image/svg+xml';
  response.writeHead(200, {'Content-Type': type}).end(fs.readFileSync(file));
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'varnel-bench-chromium-'));
const browser = await puppeteer.launch({
  executablePath: '/usr/bin/chromium', headless: true, protocolTimeout: 0,
  args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
         '--disable-background-networking', '--disable-component-update', '--disable-sync',
         `--user-data-dir=${profile}`, ...(process.getuid() === 0 ? ['--no-sandbox'] : [])],
});

/// The resident set of chromium and all its children, in MiB.
function chromiumRss() {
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

/// Runs `action` while sampling memory; returns its seconds and the peak.
async function measured(action) {
  let peak = chromiumRss();
  const timer = setInterval(() => { peak = Math.max(peak, chromiumRss()); }, 100);
  const started = performance.now();
  await action();
  const seconds = (performance.now() - started) / 1000;
  clearInterval(timer);
  return {seconds, peak: Math.max(peak, chromiumRss())};
}

/// The highest value the make's progress bar showed, over all runs.
let progressSeen = 0;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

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

async function pageMake(dir, expected = 'Status 0') {
  const results = [];
  for (let i = 0; i < RUNS; i++) {
    const page = await browser.newPage();
    await page.goto(`${origin}/`);
    await (await page.$('#original-input')).uploadFile(path.join(dir, 'game.bin'));
    await (await page.$('#patched-input')).uploadFile(path.join(dir, 'game-fixed.bin'));
    results.push(await measured(async () => {
      await page.click('#make-button');
      // The progress bar, seen while the worker runs.
      await page.waitForFunction(() => {
        const bar = document.querySelector('#make-progress');
        if (!bar.hidden) window.progressSeen = Math.max(window.progressSeen || 0, bar.value);
        return document.querySelector('#make-result').textContent.includes('Status');
      }, {timeout: 0, polling: 50});
    }));
    progressSeen = Math.max(progressSeen, await page.evaluate(() => window.progressSeen || 0));
    const shown = await page.$eval('#make-result', (e) => e.textContent);
    if (!shown.includes(expected)) throw new Error(shown);
    await page.close();
  }
  return {seconds: median(results.map((r) => r.seconds)), peak: Math.max(...results.map((r) => r.peak))};
}

async function pageApply(dir) {
  const results = [];
  for (let i = 0; i < RUNS; i++) {
    const page = await browser.newPage();
    await page.goto(`${origin}/`);
    await (await page.$('#patch-input')).uploadFile(path.join(dir, 'fix.pat'));
    await page.waitForFunction(() => document.querySelector('#patch-info').textContent.includes('Patch for'));
    await (await page.$('#target-input')).uploadFile(path.join(dir, 'game.bin'));
    await page.waitForFunction(() => document.querySelector('#target-info').textContent.includes('Would apply'),
                               {timeout: 0, polling: 50});
    results.push(await measured(async () => {
      await page.click('#apply-button');
      await page.waitForFunction(() => document.querySelector('#apply-result').textContent.includes('Status'),
                                 {timeout: 0, polling: 50});
    }));
    const shown = await page.$eval('#apply-result', (e) => e.textContent);
    if (!shown.includes('Status 0')) throw new Error(shown);
    await page.close();
  }
  return {seconds: median(results.map((r) => r.seconds)), peak: Math.max(...results.map((r) => r.peak))};
}

const idle = chromiumRss();
console.log(`chromium at rest: ${idle.toFixed(0)} MiB resident\n`);
console.log('| input | patch | make: console | make: page | ratio | apply: console | apply: page | ratio | page peak memory |');
console.log('|---|---|---|---|---|---|---|---|---|');
const refusals = [];
for (const wanted of cases) {
  let [kind, mib] = wanted.split(':');
  // over:MIB is a dense pair whose patch (twice MIB) is above the page's
  // limit on written data: the page must refuse it in words, not freeze.
  const over = kind === 'over';
  if (over) kind = 'dense';
  const dir = path.join(work, `${kind}-${mib}`);
  fs.mkdirSync(dir, {recursive: true});
  if (!fs.existsSync(path.join(dir, 'game-fixed.bin'))) {
    execFileSync(gen, [kind, String(Number(mib) * 1048576), '7', path.join(dir, 'game.bin'),
                       path.join(dir, 'game-fixed.bin')]);
  }
  if (over) {
    const refused = await pageMake(dir, 'the page holds at most 1 GiB of written data');
    refusals.push(`dense ${mib} MiB (a ${2 * mib} MiB patch): refused with status 5 after ` +
                  `${refused.seconds.toFixed(2)} s, peak ${refused.peak.toFixed(0)} MiB`);
    continue;
  }
  const make = consoleSeconds(dir, ['--original', 'game.bin', '--patched', 'game-fixed.bin', '--patch', 'fix.pat'],
                              () => fs.rmSync(path.join(dir, 'fix.pat'), {force: true}));
  const patchBytes = fs.statSync(path.join(dir, 'fix.pat')).size;
  const target = path.join(dir, 'target');
  fs.mkdirSync(target, {recursive: true});
  const apply = consoleSeconds(target, ['--patch', '../fix.pat'], () => {
    fs.copyFileSync(path.join(dir, 'game.bin'), path.join(target, 'game.bin'));
  });
  // The patch names game.bin relative to where it is applied.
  fs.rmSync(target, {recursive: true, force: true});
  const pm = await pageMake(dir);
  const pa = await pageApply(dir);
  const s = (x) => `${x.toFixed(2)} s`;
  console.log(`| ${kind} ${mib} MiB | ${(patchBytes / 1048576).toFixed(1)} MiB | ${s(make)} | ${s(pm.seconds)} | ` +
              `${(pm.seconds / make).toFixed(1)} × | ${s(apply)} | ${s(pa.seconds)} | ` +
              `${(pa.seconds / apply).toFixed(1)} × | ${Math.max(pm.peak, pa.peak).toFixed(0)} MiB |`);
}
for (const line of refusals) console.log(`\n${line}`);
console.log(`\nhighest value the progress bar of a make showed: ${progressSeen} %`);
await browser.close();
server.close();
fs.rmSync(profile, {recursive: true, force: true});
