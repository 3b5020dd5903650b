// The page's worker: holds the files in a FileStore and runs the module,
// so that the page stays responsive however long a run takes. Each request
// from the page gets one reply; progress messages come in between. It is
// started from one script that holds the module (VARNEL_WASM, its bytes in
// base64, and varnel.js), store_modes.js, file_store.js, page_channel.js,
// zip_archive.js and this file, in that order (web/build.sh).
'use strict';

/// The files of the apply section, and those of the make section apart, so
/// that making a patch leaves the patch and the file picked for applying.
const store = new FileStore();
/// The make section's new file is the patch, handed to the page whole: its
/// slabs become Blobs as they are written.
const makeStore = new FileStore({seals: true});
/// The store the module reaches (src/platform/env_wasm.cc).
self.varnelStore = store;
/// What the module hands to the page rather than to a file.
const channel = new PageChannel();
self.varnelPage = channel;
/// Chromium holds at most 500 MiB of Blobs in memory until it has worked
/// out its real limits (2 GiB on a 64-bit desktop), which it does some time
/// after a browser context opens, or at once when a Blob is made from a
/// stream; a larger Blob made before that is broken (it reads as
/// NotReadableError and its download stops at once). A one-byte Blob made
/// from a stream when the worker starts has the limits known before any
/// result is made. Other browsers just make the byte.
const limitsKnown = new Response(new ReadableStream({
  start(controller) {
    controller.enqueue(new Uint8Array(1));
    controller.close();
  },
})).blob().catch(() => null);
const ready = createVarnelModule({
  wasmBinary: Uint8Array.from(atob(VARNEL_WASM), (c) => c.charCodeAt(0)),
});
// The page learns at once whether the module runs here at all.
ready.then(() => postMessage({kind: 'ready'}),
           (error) => postMessage({kind: 'broken', message: String(error && error.message || error)}));

/// The lines of the run under way, as the console would show them.
let transcript = null;
let lastProgress = 0;
let expected = 0;

channel.onConsole = (stream, text) => {
  if (!transcript) return;
  transcript.all += text;
  if (stream === 2) transcript.err += text;
};
for (const each of [store, makeStore]) {
  each.onRead = (bytesRead) => {
    const now = performance.now();
    if (!transcript || now - lastProgress < 100) return;
    lastProgress = now;
    postMessage({kind: 'progress', done: bytesRead - transcript.readBefore, expected});
  };
}

/// Runs the tool with `args` and returns its status and what it printed.
/// The kept Blobs `ahead` are read first, several windows at once, which
/// counts towards the run's progress.
async function run(module, args, expectedBytes, ahead = []) {
  const store = self.varnelStore;
  transcript = {all: '', err: '', readBefore: store.bytesRead};
  expected = expectedBytes;
  const started = performance.now();
  await store.readAhead(ahead);
  store.limitReached = false;
  const status = module.ccall('varnelRun', 'number', ['string'], [args.join('\n')]);
  const result = {status, console: transcript.all, error: transcript.err.trim(),
                  seconds: (performance.now() - started) / 1000,
                  limitReached: store.limitReached};
  transcript = null;
  return result;
}

/// The patch the page works with: its name in the store and its header.
let patch = null;
/// The file to fix: the name the patch gives it and the file picked.
let target = null;
/// The files of the folder a patch set runs on, by the set's name for each.
let folder = null;

const handlers = {
  // A patch or a self-applying executable: the patch's header, for display.
  async patch(module, request) {
    for (const name of [...store.entries.keys()]) store.remove(name);
    store.releaseAll();
    patch = null;
    target = null;
    folder = null;
    channel.clearLooks();
    const name = request.file.name;
    // The patch is walked when picked, then by every check and apply.
    if (store.keep(request.file)) await store.readAhead([request.file]);
    store.addBlob(name, request.file);
    let status = module.ccall('varnelFindCarried', 'number', ['string'], [name]);
    if (status !== 0) return {status, error: channel.lastFailure};
    const patchName = channel.carried || name;
    status = module.ccall('varnelDescribe', 'number', ['string'], [patchName]);
    if (status !== 0) return {status, error: channel.lastFailure, carried: channel.carried !== null};
    const set = channel.lastSet;
    if (set) {
      patch = {name: patchName, size: store.entries.get(patchName).size, set};
      return {status, carried: channel.carried !== null, patchName, set: {
        names: set.names, versions: set.versions, message: new TextDecoder().decode(set.message)}};
    }
    const header = channel.lastHeader;
    patch = {name: patchName, size: store.entries.get(patchName).size, header};
    return {status, carried: channel.carried !== null, patchName,
            targetName: header.targetName, targetSize: header.targetSize,
            message: new TextDecoder().decode(header.message)};
  },

  // The file to fix: what it holds, from the tool's read-only check, both
  // ways where the first does not settle it (an interrupted run may be
  // finished either way). Nothing is written anywhere.
  async target(module, request) {
    // Read once: the check's reads stay for the apply and for its result.
    if (target) store.release(target.file);
    store.keep(request.file);
    target = {name: patch.header.targetName, file: request.file};
    // A patch that names a file by its own name keeps its bytes under
    // another name, so that the file to fix does not take their place.
    if (target.name === patch.name) {
      const renamed = `${patch.name} (the patch)`;
      store.rename(patch.name, renamed);
      patch.name = renamed;
    }
    store.addBlob(target.name, target.file);
    const forward = await run(module, ['--check', patch.name], target.file.size + patch.size,
                              [target.file]);
    const settled = forward.status === 0 && !/interrupted/.test(stateOf(forward));
    const reverse = settled ? null
      : await run(module, ['--check', patch.name, '--reverse'], target.file.size + patch.size);
    for (const outcome of [forward, reverse]) if (outcome) outcome.state = stateOf(outcome);
    // The check names the file by the patch's name for it; the page by the
    // name of the file picked, which is the one the user knows.
    const own = 'This file XXH3-128: ';
    const digests = digestsOf(forward).map((line) => line.startsWith(own)
      ? `${own}${line.slice(own.length, own.length + 32)}  ${request.file.name}` : line);
    return {forward, reverse, digests};
  },

  // Apply or undo for real: the result is the patched file as a Blob, which
  // then takes the place of the file to fix, so that the other direction
  // runs on it. `anyway` applies on the blocks alone, whatever the rest of
  // the file holds.
  async apply(module, request) {
    const outcome = await attempt(module, request.reverse, request.anyway);
    if (outcome.status === 0) {
      outcome.blob = store.result(target.name);
      store.release(target.file);
      target.file = outcome.blob;
    }
    store.addBlob(target.name, target.file);
    return outcome;
  },

  // The folder a set runs on: its files the set names ({name, file}, each
  // under the set's name for it; a file the folder lacks is left out), and
  // what they hold, from the tool's read-only check of the set, both ways
  // where the first does not settle it; an undo of a set of several
  // versions, with the version `request.version` names. Nothing is written.
  async folder(module, request) {
    for (const name of folder ? folder.keys() : []) store.remove(name);
    folder = new Map();
    // A set that names a file by the patch's own name keeps its bytes under
    // another name.
    if (request.files.some((each) => each.name === patch.name)) {
      const renamed = `${patch.name} (the patch)`;
      store.rename(patch.name, renamed);
      patch.name = renamed;
    }
    for (const {name, file} of request.files) {
      folder.set(name, file);
      store.addBlob(name, file);
    }
    return await checkFolder(module, request.version);
  },

  // Apply or undo of the set on the folder, as one run of the tool: every
  // file is checked before any is written. The files it wrote come back as
  // Blobs ({name, blob}), which then take the place of the folder's files,
  // so that the other direction runs on them. With `request.archive`, the
  // archive of those files comes back too.
  async setApply(module, request) {
    const args = ['--patch', patch.name];
    if (request.reverse) args.push('--reverse');
    if (request.version) args.push('--folder-version', request.version);
    const outcome = await run(module, args, 2 * patch.size + folderBytes());
    const changed = [];
    if (outcome.status === 0) {
      for (const name of folder.keys()) {
        if (store.entries.get(name).written.ranges.length === 0) continue;
        const blob = store.result(name);
        folder.set(name, blob);
        changed.push({name, blob});
      }
    }
    for (const [name, file] of folder) store.addBlob(name, file);
    outcome.changed = changed;
    if (request.archive && changed.length > 0) {
      outcome.archive = zipArchive(changed.map(({name, blob}) => ({name, blob, crc: crcOf(blob)})));
    }
    return outcome;
  },

  // The check of the folder again, as it now is in the store, for the
  // version `request.version` names.
  async recheck(module, request) {
    return await checkFolder(module, request.version);
  },

  // A new patch from two files and a message, in the make section's store.
  async make(module, request) {
    self.varnelStore = makeStore;
    try {
      return await makePatch(module, request, makeStore);
    } finally {
      self.varnelStore = store;
    }
  },
};

/// Makes the patch of `request` with the files in `files`, which it empties
/// before and after.
async function makePatch(module, request, files) {
  for (const name of [...files.entries.keys()]) files.remove(name);
  files.releaseAll();
  const originalName = request.original.name;
  let patchedName = request.patched.name;
  if (patchedName === originalName) patchedName = 'patched/' + patchedName;
  // Both files are kept where they fit, so that they are read ahead of the
  // run, several windows at once; a long block's patched side is copied
  // from the patched file once more after the scan has read it, so that
  // one is kept first.
  files.keep(request.patched);
  files.keep(request.original);
  files.addBlob(originalName, request.original);
  files.addBlob(patchedName, request.patched);
  const args = ['--original', originalName, '--patched', patchedName, '--patch',
                request.patchName];
  if (request.message) {
    files.addBlob('message.txt', request.message);
    args.push('--message', 'message.txt');
  }
  const outcome = await run(module, args, 2 * request.original.size,
                            [request.original, request.patched]);
  if (outcome.status === 0) outcome.blob = files.result(request.patchName);
  for (const name of [...files.entries.keys()]) files.remove(name);
  files.releaseAll();
  return outcome;
}

/// The bytes of the folder's files together.
function folderBytes() {
  let sum = 0;
  for (const file of folder.values()) sum += file.size;
  return sum;
}

/// The CRC-32 of `blob`, read in slices.
function crcOf(blob) {
  const slice = 1 << 24;
  let crc = 0;
  for (let at = 0; at < blob.size; at += slice) {
    const end = Math.min(blob.size, at + slice);
    crc = crc32(new Uint8Array(new FileReaderSync().readAsArrayBuffer(blob.slice(at, end))), crc);
  }
  return crc;
}

/// The tool's check of the set on the folder: forward, then with
/// --reverse where that does not settle it; `version` names the version
/// (a set of several needs it for the undo, and for the apply takes it
/// instead of the one the digests find).
async function checkFolder(module, version) {
  const args = ['--check', patch.name];
  if (version) args.push('--folder-version', version);
  const expected = folderBytes() + patch.size;
  const forward = await run(module, args, expected);
  forward.state = stateOf(forward);
  const several = patch.set.versions.length > 1;
  const settled = forward.status === 0 && !/interrupted/.test(forward.state);
  let reverse = null;
  if (!settled && (!several || version)) {
    reverse = await run(module, [...args, '--reverse'], expected);
    reverse.state = stateOf(reverse);
  }
  return {forward, reverse, files: fileLinesOf(forward),
          found: (forward.console.match(/^This folder is version (\d+): /m) || [])[1] || ''};
}

/// The check's line of each file of a set: {name, text} where text is what
/// follows the name ("(N bytes): state").
function fileLinesOf(outcome) {
  const lines = [];
  for (const line of outcome.console.split('\n')) {
    const name = [...folder.keys(), ...patch.set.names].find((each) =>
      line.startsWith(`File ${each} (`) || line.startsWith(`File ${each}: `));
    if (name !== undefined) lines.push({name, text: line.slice(`File ${name}`.length)});
  }
  return lines;
}

/// The words of the check's "State: " line.
function stateOf(outcome) {
  const line = outcome.console.split('\n').find((text) => text.startsWith('State: '));
  return line ? line.slice('State: '.length) : '';
}

/// The check's digest lines, as `xxh128sum` prints them.
function digestsOf(outcome) {
  return outcome.console.split('\n').filter((text) => / XXH3-128: /.test(text));
}

/// One run of the patch on a fresh copy of the file to fix.
async function attempt(module, reverse, anyway) {
  store.addBlob(target.name, target.file);
  const args = ['--patch', patch.name];
  if (reverse) args.push('--reverse');
  if (anyway) args.push('--no-whole-file-check');
  return run(module, args, 2 * patch.size + target.file.size);
}

/// The requests in hand, answered one at a time in the order they came:
/// a handler that waits for its reads must not let the next one run on
/// the files it is setting up.
let queue = Promise.resolve();

onmessage = (event) => {
  const request = event.data;
  queue = queue.then(async () => {
    let reply;
    try {
      const module = await ready;
      await limitsKnown;
      reply = await handlers[request.kind](module, request);
    } catch (error) {
      reply = {failed: String(error && error.message || error)};
    }
    reply.kind = request.kind;
    reply.id = request.id;
    postMessage(reply);
  });
};
