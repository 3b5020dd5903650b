// The page's worker on files above 4 GiB, under node: the built worker
// script (build/web/worker_source.js: the module, the file store and the
// worker's handlers) run as the page runs it, on sparse files of 6 GiB
// that differ at the first byte, across the 4 GiB line and at the last
// byte. The browser's Blob is stood in for by one that reads its file in
// place, as a File does, so the store reads these files in windows and
// never holds one whole. The patch it makes and the check's lines are
// compared byte for byte with the console tool's (VARNEL_BINARY), and the
// files it applies, undoes and finishes with the two files the patch was
// made from, window by window. A browser row on such files would
// read tens of GiB and write a 6 GiB download per step; here the same code
// runs on the same reads. The last line is "N passed, N failed".
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';

const PAGE_DIR = path.resolve(process.env.PAGE_DIR || 'build/web');
const VARNEL = path.resolve(process.env.VARNEL_BINARY || 'build/release/varnel');
const GiB = 2 ** 30;
const SIZE = 6 * GiB;

// ---- A Blob that reads a file where it lies

/// A Blob made of parts: ranges of files on disk and bytes in memory.
class DiskBlob {
  constructor(parts = [], options = {}) {
    this.segments = [];
    for (const part of parts) {
      if (part instanceof DiskBlob) this.segments.push(...part.segments);
      else if (ArrayBuffer.isView(part)) this.segments.push({bytes: Uint8Array.from(part)});
      else throw new TypeError('a part of another kind');
    }
    this.size = this.segments.reduce((sum, s) => sum + (s.bytes ? s.bytes.length : s.length), 0);
    this.type = options.type || '';
  }

  /// The file at `file` as a File: a Blob with a name, read in place.
  static file(file) {
    const blob = new DiskBlob();
    const length = fs.statSync(file).size;
    blob.segments = [{fd: fs.openSync(file, 'r'), start: 0, length}];
    blob.size = length;
    blob.name = path.basename(file);
    return blob;
  }

  slice(begin = 0, end = this.size) {
    const out = new DiskBlob();
    let at = 0;
    for (const s of this.segments) {
      const length = s.bytes ? s.bytes.length : s.length;
      const from = Math.max(begin, at);
      const to = Math.min(end, at + length);
      if (from < to) {
        out.segments.push(s.bytes ? {bytes: s.bytes.subarray(from - at, to - at)}
          : {fd: s.fd, start: s.start + from - at, length: to - from});
      }
      at += length;
    }
    out.size = Math.max(0, Math.min(end, this.size) - begin);
    return out;
  }

  /// Every byte, as the browser's asynchronous read gives them.
  async arrayBuffer() {
    return this.bytes().buffer;
  }

  /// Every byte, as the browser's reader gives them.
  bytes() {
    const out = new Uint8Array(this.size);
    let at = 0;
    for (const s of this.segments) {
      if (s.bytes) {
        out.set(s.bytes, at);
        at += s.bytes.length;
        continue;
      }
      let done = 0;
      while (done < s.length) {
        const n = fs.readSync(s.fd, out, at + done, s.length - done, s.start + done);
        if (n <= 0) throw new Error('short read');
        done += n;
      }
      at += s.length;
    }
    return out;
  }
}

class DiskReader {
  readAsArrayBuffer(blob) {
    return blob.bytes().buffer;
  }
}

// ---- The worker, as the page starts it

const replies = new Map();
Object.assign(globalThis, {
  self: globalThis, location: {href: 'blob:null/worker'}, Blob: DiskBlob,
  FileReaderSync: DiskReader, onmessage: null,
  postMessage: (reply) => {
    if (reply.id !== undefined) replies.get(reply.id)(reply);
  },
});
vm.runInThisContext(fs.readFileSync(path.join(PAGE_DIR, 'worker_source.js'), 'utf8'));
vm.runInThisContext(WORKER_SOURCE);
let nextId = 1;

/// Sends `request` to the worker and returns its reply.
function ask(request) {
  const id = nextId++;
  return new Promise((resolve) => {
    replies.set(id, resolve);
    onmessage({data: {...request, id}});
  });
}

// ---- The files

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'varnel-web-large-'));

/// A sparse file of `size` bytes at `name` in `dir`, with `bytes` written
/// at each of their positions ({position: Buffer}).
function sparse(dir, name, size, bytes) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, '');
  fs.truncateSync(file, size);
  const fd = fs.openSync(file, 'r+');
  for (const [position, data] of bytes) fs.writeSync(fd, data, 0, data.length, position);
  fs.closeSync(fd);
  return file;
}

/// Runs the console tool in `dir`.
function consoleRun(dir, args) {
  const run = spawnSync(VARNEL, args, {cwd: dir, encoding: 'latin1',
                                        env: {PATH: process.env.PATH, TMPDIR: dir}});
  return {status: run.status, out: run.stdout, err: run.stderr};
}

/// Whether `blob` holds the bytes of the file `file`, read window by window.
function sameBytes(blob, file) {
  const size = fs.statSync(file).size;
  if (blob.size !== size) return false;
  const fd = fs.openSync(file, 'r');
  const window = 64 * 2 ** 20;
  const expected = Buffer.alloc(window);
  try {
    for (let at = 0; at < size; at += window) {
      const got = blob.slice(at, Math.min(size, at + window)).bytes();
      fs.readSync(fd, expected, 0, got.length, at);
      if (!Buffer.from(got.buffer, 0, got.length).equals(expected.subarray(0, got.length))) {
        return false;
      }
    }
  } finally {
    fs.closeSync(fd);
  }
  return true;
}

const ORIGINAL_BYTES = [[0, Buffer.from('original')], [4 * GiB - 3, Buffer.from('middle')],
                        [SIZE - 5, Buffer.from('tail!')]];
// Blocks at the first byte, across the 4 GiB line and at the last byte.
const PATCHED_BYTES = [...ORIGINAL_BYTES, [0, Buffer.from('P')], [4 * GiB - 2, Buffer.from('CROSS')],
                       [SIZE - 1, Buffer.from('?')]];
const inputs = fs.mkdtempSync(path.join(work, 'inputs-'));
const ORIGINAL = sparse(inputs, 'disc.img', SIZE, ORIGINAL_BYTES);
const PATCHED = sparse(inputs, 'disc-fixed.img', SIZE, PATCHED_BYTES);
const made = consoleRun(inputs, ['--original', 'disc.img', '--patched', 'disc-fixed.img', '--patch',
                                 'fix.pat']);
assert.equal(made.status, 0, made.err);
const CONSOLE_PATCH = fs.readFileSync(path.join(inputs, 'fix.pat'));
assert.equal(CONSOLE_PATCH.subarray(0, 6).toString(), 'PATCH8');

const rows = [];
function row(name, body) {
  rows.push({name, body});
}

row('make: the page\'s patch for two 6 GiB files is the console\'s wide patch, byte for byte',
    async () => {
  const reply = await ask({kind: 'make', original: DiskBlob.file(ORIGINAL),
                           patched: DiskBlob.file(PATCHED), message: null, patchName: 'fix.pat'});
  assert.equal(reply.status, 0, reply.error || reply.failed);
  assert.ok(Buffer.from(reply.blob.bytes()).equals(CONSOLE_PATCH), 'another patch');
  assert.equal(reply.console, made.out);
});

row('check, apply and undo of a 6 GiB file: the console\'s lines, then the patched and original bytes',
    async () => {
  const patch = await ask({kind: 'patch', file: DiskBlob.file(path.join(inputs, 'fix.pat'))});
  assert.equal(patch.status, 0, patch.error);
  assert.equal(patch.targetName, 'disc.img');
  assert.equal(patch.targetSize, SIZE);
  const checked = await ask({kind: 'target', file: DiskBlob.file(ORIGINAL)});
  assert.equal(checked.failed, undefined, checked.failed);
  const consoleCheck = consoleRun(inputs, ['--check', 'fix.pat']);
  assert.equal(checked.forward.status, consoleCheck.status);
  assert.equal(checked.forward.console, consoleCheck.out);
  assert.match(checked.forward.state, /^the patch applies/);
  // The digest of the file the user gave, as xxh128sum prints it.
  assert.ok(checked.digests.some((line) => /^This file XXH3-128: [0-9a-f]{32}  disc\.img$/.test(line)),
            checked.digests.join('\n'));

  const applied = await ask({kind: 'apply', reverse: false, anyway: false});
  assert.equal(applied.status, 0, applied.error);
  assert.ok(sameBytes(applied.blob, PATCHED), 'the applied file is not the patched one');
  const undone = await ask({kind: 'apply', reverse: true, anyway: false});
  assert.equal(undone.status, 0, undone.error);
  assert.ok(sameBytes(undone.blob, ORIGINAL), 'the undone file is not the original one');
});

row('a 6 GiB file patched halfway is found so, and finished into the patched file',
    async () => {
  // The first block written, the two after it not, as a run stopped there leaves it.
  const dir = fs.mkdtempSync(path.join(work, 'half-'));
  const half = sparse(dir, 'disc.img', SIZE, [...ORIGINAL_BYTES, [0, Buffer.from('P')]]);
  fs.copyFileSync(path.join(inputs, 'fix.pat'), path.join(dir, 'fix.pat'));
  assert.equal((await ask({kind: 'patch', file: DiskBlob.file(path.join(dir, 'fix.pat'))})).status, 0);
  const checked = await ask({kind: 'target', file: DiskBlob.file(half)});
  assert.match(checked.forward.state, /interrupted/);
  assert.equal(checked.reverse.status, 0, checked.reverse.error);
  const finished = await ask({kind: 'apply', reverse: false, anyway: false});
  assert.equal(finished.status, 0, finished.error);
  assert.ok(sameBytes(finished.blob, PATCHED), 'the finished file is not the patched one');
});

let passed = 0;
let failed = 0;
for (const {name, body} of rows) {
  const started = performance.now();
  try {
    await body();
    passed++;
    console.log(`ok: ${name} (${((performance.now() - started) / 1000).toFixed(1)} s)`);
  } catch (error) {
    failed++;
    console.log(`FAILED: ${name}\n  ${String(error.stack || error).split('\n').join('\n  ')}`);
  }
}
fs.rmSync(work, {recursive: true, force: true});
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
