// The page's ZIP archive on its own, under node: the CRC-32 against known
// values, and archives the page writes opened by other readers (Python's
// zipfile and Info-ZIP's unzip, the receiver's kind of tool), with the
// ZIP64 fields too, which files of 4 GiB and more need: a smaller field
// limit makes every entry and the directory take them here. The last line
// is "N passed, N failed".
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';

const source = fs.readFileSync(new URL('../../web/page/zip_archive.js', import.meta.url), 'utf8');
const context = vm.createContext({Blob, TextEncoder, DataView, BigInt, Uint8Array, Int32Array, Date});
vm.runInContext(`${source}\nthis.crc32 = crc32; this.zipArchive = zipArchive;`, context);
const {crc32, zipArchive} = context;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'varnel-zip-'));
let passed = 0;
let failed = 0;

async function test(name, body) {
  try {
    await body();
    passed++;
    console.log(`ok: ${name}`);
  } catch (error) {
    failed++;
    console.log(`FAILED: ${name}\n  ${String(error.stack || error).split('\n').join('\n  ')}`);
  }
}

/// The files of the archive: a nested name, a UTF-8 name, an empty file
/// and one of some size whose CRC is taken in two pieces, as the worker
/// takes it in slices.
const FILES = {
  'bin/app.exe': crypto.randomBytes(100003),
  'notes/été 文件.txt': Buffer.from('Level 3.\n'),
  'empty': Buffer.alloc(0),
};

/// The archive of FILES written to disk, with `limit` as the field limit.
async function written(limit, name) {
  const entries = Object.entries(FILES).map(([fileName, bytes]) => {
    const half = bytes.length >> 1;
    const crc = crc32(bytes.subarray(half), crc32(bytes.subarray(0, half)));
    return {name: fileName, blob: new Blob([bytes]), crc};
  });
  const archive = limit ? zipArchive(entries, new Date(2026, 11, 25, 23, 30, 10), limit)
    : zipArchive(entries, new Date(2026, 11, 25, 23, 30, 10));
  const file = path.join(work, name);
  fs.writeFileSync(file, Buffer.from(await archive.arrayBuffer()));
  return file;
}

/// What Python's zipfile reads out of `file`: each name, its bytes in
/// base64 and its time, after its own test of every CRC.
function pythonReads(file) {
  const script = 'import base64, json, sys, zipfile\n' +
    'z = zipfile.ZipFile(sys.argv[1])\n' +
    'assert z.testzip() is None\n' +
    'print(json.dumps([[i.filename, base64.b64encode(z.read(i)).decode(), list(i.date_time),\n' +
    '                   i.compress_type] for i in z.infolist()]))\n';
  return JSON.parse(execFileSync('python3', ['-c', script, file], {encoding: 'utf8'}));
}

await test('crc32: the check value, and continued over pieces as over the whole', () => {
  assert.equal(crc32(Buffer.from('123456789')), 0xcbf43926);
  assert.equal(crc32(Buffer.alloc(0)), 0);
  const bytes = crypto.randomBytes(1000);
  const whole = crc32(bytes);
  for (const cut of [1, 7, 8, 9, 500, 999]) {
    assert.equal(crc32(bytes.subarray(cut), crc32(bytes.subarray(0, cut))), whole, `cut at ${cut}`);
  }
  // Against zlib's.
  assert.equal(whole, Number(execFileSync('python3', ['-c',
    'import sys, zlib; print(zlib.crc32(bytes.fromhex(sys.argv[1])))', bytes.toString('hex')],
  {encoding: 'utf8'})));
});

for (const [what, limit] of [['32-bit fields', 0], ['ZIP64 fields everywhere', 1]]) {
  await test(`archive with ${what}: other readers find every file, its name and its bytes`, async () => {
    const file = await written(limit, `${limit}.zip`);
    const read = pythonReads(file);
    assert.deepEqual(read.map(([name]) => name), Object.keys(FILES));
    for (const [name, base64, time, method] of read) {
      assert.ok(Buffer.from(base64, 'base64').equals(FILES[name]), name);
      assert.deepEqual(time, [2026, 12, 25, 23, 30, 10]);
      assert.equal(method, 0);
    }
    execFileSync('unzip', ['-tq', file]);
    const out = path.join(work, `out-${limit}`);
    execFileSync('unzip', ['-q', file, '-d', out], {env: {...process.env, LC_ALL: 'C.UTF-8'}});
    for (const [name, bytes] of Object.entries(FILES)) {
      assert.ok(fs.readFileSync(path.join(out, name)).equals(bytes), `unzip: ${name}`);
      assert.equal(fs.statSync(path.join(out, name)).mode & 0o777, 0o644, `unzip: ${name}'s mode`);
    }
  });
}

fs.rmSync(work, {recursive: true, force: true});
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
