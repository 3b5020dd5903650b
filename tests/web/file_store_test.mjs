// The worker's file store on its own, under node: random reads and writes
// through its handles, over a Blob and into a new file, checked against a
// plain array of the bytes they should give; then the result Blob. The
// browser's Blob and FileReaderSync are stood in for by exact copies, so
// the windows, the written ranges and the result's parts are what is
// tested. The last line is "N passed, N failed".
import assert from 'node:assert/strict';
import fs from 'node:fs';
import vm from 'node:vm';

/// A Blob of bytes in memory, made of parts as the browser's is.
class FakeBlob {
  constructor(parts = []) {
    const arrays = parts.map((part) => (part instanceof FakeBlob ? part.bytes : part));
    this.bytes = new Uint8Array(arrays.reduce((sum, array) => sum + array.length, 0));
    let at = 0;
    for (const array of arrays) {
      this.bytes.set(array, at);
      at += array.length;
    }
    this.parts = parts.length;
  }
  get size() {
    return this.bytes.length;
  }
  slice(begin, end) {
    return new FakeBlob([this.bytes.slice(begin, end)]);
  }
  async arrayBuffer() {
    return this.bytes.slice().buffer;
  }
}
/// How many synchronous reads were made.
let syncReads = 0;
class FakeReader {
  readAsArrayBuffer(blob) {
    syncReads++;
    return blob.bytes.slice().buffer;
  }
}

// The store with the names of the open modes that web/build.sh writes from
// the module's own list (build/web-module/store_modes.js, or STORE_MODES).
const modes = fs.readFileSync(process.env.STORE_MODES ||
                              new URL('../../build/web-module/store_modes.js', import.meta.url), 'utf8');
const source = fs.readFileSync(new URL('../../web/page/file_store.js', import.meta.url), 'utf8');
const context = {Blob: FakeBlob, FileReaderSync: FakeReader, Uint8Array, Math, Map, Error,
                 DOMException, TextDecoder, Boolean, Object, Promise};
vm.runInNewContext(`${modes}\n${source}\nthis.FileStore = FileStore;\nthis.WINDOW = READ_WINDOW;\n` +
                   'this.STORE_MODE = STORE_MODE;', context);
const {FileStore, WINDOW, STORE_MODE} = context;

/// A generator that gives the same numbers every run.
function random(seed) {
  let state = seed >>> 0;
  return (limit) => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state % limit;
  };
}

const rows = [];
function row(name, body) {
  rows.push({name, body});
}

const MiB = 1 << 20;

row('reads and writes over a Blob, kept or not, give the bytes of a plain copy, and so does the result', () => {
  for (const [seed, kept] of [[1, false], [2, false], [3, true], [4, true]]) {
    const next = random(seed);
    const size = 2 * WINDOW + MiB + next(1000);
    const model = new Uint8Array(size);
    for (let i = 0; i < size; i++) model[i] = (i * 131 + seed) & 255;
    const store = new FileStore();
    const blob = new FakeBlob([model.slice()]);
    if (kept) assert.equal(store.keep(blob), true);
    store.addBlob('t', blob);
    const handle = store.open('t', STORE_MODE.update);
    // Ranges one byte apart, touching, and far apart at the end.
    for (const [position, length] of [[100, 10], [111, 5], [116, 4], [size - 1, 1]]) {
      const bytes = new Uint8Array(length).fill(7 + seed);
      store.write(handle, position, bytes);
      model.set(bytes, position);
    }
    assert.ok(Buffer.from(store.result('t').bytes).equals(Buffer.from(model)), 'first result');
    for (let step = 0; step < 400; step++) {
      // Small and large, near the window edges and anywhere.
      const edge = (1 + next(2)) * WINDOW - 8 + next(16);
      const position = next(3) === 0 ? edge : next(size);
      const length = Math.min(size - position, next(4) === 0 ? next(MiB) : 1 + next(64));
      if (next(2) === 0) {
        const bytes = new Uint8Array(length).map(() => next(256));
        assert.equal(store.write(handle, position, bytes), 1);
        model.set(bytes, position);
      } else {
        const into = new Uint8Array(length);
        assert.equal(store.read(handle, position, into), length);
        assert.deepEqual(into, model.subarray(position, position + length), `seed ${seed} step ${step}`);
      }
    }
    const result = store.result('t');
    assert.equal(result.size, size);
    assert.ok(Buffer.from(result.bytes).equals(Buffer.from(model)), `seed ${seed}: result`);
  }
});

row('a kept Blob is read from its source once, for every entry made of it and for its result', () => {
  const size = 2 * WINDOW + 3;
  const model = new Uint8Array(size).map((_, i) => (i * 7) & 255);
  const store = new FileStore();
  const blob = new FakeBlob([model.slice()]);
  assert.equal(store.keep(blob), true);
  for (const round of [1, 2]) {
    store.addBlob('t', blob);
    const handle = store.open('t', STORE_MODE.update);
    const into = new Uint8Array(size);
    assert.equal(store.read(handle, 0, into), size);
    assert.deepEqual(into, model);
    assert.equal(store.bytesRead, size, `round ${round}`);
  }
  const handle = store.open('t', STORE_MODE.update);
  store.write(handle, WINDOW - 2, new Uint8Array([1, 2, 3, 4]));
  model.set([1, 2, 3, 4], WINDOW - 2);
  const result = store.result('t');
  assert.deepEqual(result.bytes, model);
  assert.equal(store.bytesRead, size, 'the result read the Blob again');
  // The result is kept in its turn: the next run on it reads no source.
  store.release(blob);
  store.addBlob('t', result);
  const into = new Uint8Array(size);
  assert.equal(store.read(store.open('t', STORE_MODE.read), 0, into), size);
  assert.deepEqual(into, model);
  assert.equal(store.bytesRead, size);
  assert.equal(store.keptBytes, size);
  // A Blob beyond the limit is not kept, and read as any other.
  store.keepLimit = size + 10;
  assert.equal(store.keep(new FakeBlob([new Uint8Array(11)])), false);
});

row('reading ahead fills the windows of kept Blobs at once and leaves a failed one to the run', async () => {
  const size = 2 * WINDOW + 3;
  const model = new Uint8Array(size).map((_, i) => (i * 13) & 255);
  const store = new FileStore();
  const blob = new FakeBlob([model.slice()]);
  const small = new FakeBlob([new Uint8Array([9])]);
  const notKept = new FakeBlob([new Uint8Array(10)]);
  assert.equal(store.keep(blob), true);
  assert.equal(store.keep(small), true);
  // The second window cannot be read ahead; the others are all asked for
  // before any one of them is done.
  let inFlight = 0;
  let most = 0;
  const sliced = blob.slice.bind(blob);
  blob.slice = (begin, end) => {
    const part = sliced(begin, end);
    part.arrayBuffer = async () => {
      inFlight++;
      most = Math.max(most, inFlight);
      await new Promise((resolve) => setTimeout(resolve, 5));
      inFlight--;
      if (begin === WINDOW) throw new DOMException('gone');
      return part.bytes.slice().buffer;
    };
    return part;
  };
  syncReads = 0;
  await store.readAhead([blob, small, notKept]);
  assert.equal(most, 3);
  assert.equal(store.bytesRead, size - WINDOW + 1);
  assert.equal(syncReads, 0);
  store.addBlob('t', blob);
  const into = new Uint8Array(size);
  assert.equal(store.read(store.open('t', STORE_MODE.read), 0, into), size);
  assert.deepEqual(into, model);
  assert.equal(syncReads, 1, 'only the window that failed is read by the run');
  // A Blob let go of while its reads were under way keeps nothing.
  const late = new FakeBlob([new Uint8Array(5)]);
  store.keep(late);
  const reading = store.readAhead([late]);
  store.release(late);
  await reading;
  assert.equal(store.kept.has(late), false);
});

row('a new file written out of order, with a gap, reads back and results as written', () => {
  const store = new FileStore();
  const handle = store.open('p', STORE_MODE.write);
  const model = new Uint8Array(3 * MiB + 5);
  const next = random(9);
  for (const [position, length] of [[MiB - 3, 10], [0, 100], [2 * MiB, MiB + 5], [50, 10]]) {
    const bytes = new Uint8Array(length).map(() => 1 + next(255));
    assert.equal(store.write(handle, position, bytes), 1);
    model.set(bytes, position);
  }
  const into = new Uint8Array(model.length);
  assert.equal(store.read(handle, 0, into), model.length);
  assert.deepEqual(into, model);
  assert.deepEqual(store.result('p').bytes, model);
});

row('a new file in a store that seals: written front to back, over its sealed slabs and with a ' +
    'gap, it reads back, results and counts as in one that does not', () => {
  const SLAB = 16 * MiB;
  const size = 3 * SLAB + 5;
  const next = random(11);
  const model = new Uint8Array(size);
  // The first two slabs front to back in the module's 1 MiB writes (so
  // they are sealed), the third left empty but for its last bytes, then
  // small writes back over the sealed slabs: heads filled in afterwards,
  // one across the edge of two sealed slabs, one at a slab's very end.
  const writes = [];
  for (let at = 0; at < 2 * SLAB; at += MiB) writes.push([at, MiB]);
  writes.push([3 * SLAB - 2, 7], [3, 9], [SLAB - 4, 8], [2 * SLAB - 1, 1], [5 * MiB, 20]);
  const outcomes = [];
  for (const seals of [false, true]) {
    const store = new FileStore({seals});
    const handle = store.open('p', STORE_MODE.write);
    for (const [position, length] of writes) {
      const bytes = new Uint8Array(length).map(() => 1 + next(255));
      assert.equal(store.write(handle, position, bytes), 1);
      model.set(bytes, position);
    }
    for (const [position, length] of [[0, size], [SLAB - 10, 20], [2 * SLAB - 3, 10], [5 * MiB, 30]]) {
      const into = new Uint8Array(length);
      assert.equal(store.read(handle, position, into), length);
      assert.deepEqual(into, model.subarray(position, position + length), `seals ${seals} at ${position}`);
    }
    const result = store.result('p');
    assert.equal(result.size, size);
    assert.ok(Buffer.from(result.bytes).equals(Buffer.from(model)), `seals ${seals}: result`);
    outcomes.push({held: store.held, parts: result.parts});
    store.remove('p');
    assert.equal(store.held, 0);
  }
  assert.equal(outcomes[1].held, outcomes[0].held);
  // Unsealed, the file is 1 MiB pieces. Sealed, in 16 MiB slabs, the first
  // slab is three ranges between slices of its Blob (6 parts), the second
  // two ranges and a slice (3), the third (sealed by its last bytes) its
  // Blob alone; the last one stays open.
  assert.deepEqual(outcomes.map((each) => each.parts), [49, 11]);
});

row('the limit on written bytes refuses new bytes but lets held ones be rewritten', () => {
  const store = new FileStore();
  store.heldLimit = 1000;
  store.addBlob('t', new FakeBlob([new Uint8Array(5000)]));
  const handle = store.open('t', STORE_MODE.update);
  assert.equal(store.write(handle, 0, new Uint8Array(900).fill(1)), 1);
  assert.equal(store.write(handle, 2000, new Uint8Array(200).fill(2)), 0);
  assert.equal(store.limitReached, true);
  // Putting back what was written needs no more memory.
  assert.equal(store.write(handle, 100, new Uint8Array(800)), 1);
  const into = new Uint8Array(5000);
  store.read(handle, 0, into);
  assert.deepEqual(into.subarray(0, 100), new Uint8Array(100).fill(1));
  assert.deepEqual(into.subarray(100), new Uint8Array(4900));
  // A removed file gives its memory back.
  store.remove('t');
  assert.equal(store.held, 0);
});

row('a Blob that stops giving its bytes is a read error, any other fault is not', () => {
  const store = new FileStore();
  const blob = new FakeBlob([new Uint8Array(100)]);
  store.addBlob('t', blob);
  const handle = store.open('t', STORE_MODE.read);
  blob.slice = () => new FakeBlob([new Uint8Array(3)]);
  assert.equal(store.read(handle, 0, new Uint8Array(10)), -1);
  store.addBlob('u', new FakeBlob([new Uint8Array(100)]));
  const other = store.open('u', STORE_MODE.read);
  store.onRead = () => {
    throw new TypeError('a fault of the page');
  };
  assert.throws(() => store.read(other, 0, new Uint8Array(10)), /a fault of the page/);
});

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
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
