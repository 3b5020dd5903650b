// The page: picks files, hands them to the worker and shows what comes
// back. All the work happens in the worker (worker.js), in the same code
// the console tool runs.
'use strict';

let worker = null;
let workerUrl = null;
/// Whether the worker's module has answered that it runs.
let workerRuns = false;
let nextId = 1;
const waiting = new Map();
let progressBar = null;

/// Starts the worker from the script the page holds (worker_source.js), so
/// that no file needs fetching: a page opened from disk runs too. A worker
/// that dies (its memory ran out, say) fails every request in hand, in
/// words, and a new one takes its place; one that cannot start at all
/// leaves the page saying how to serve it instead.
function startWorker() {
  try {
    if (!workerUrl) {
      workerUrl = URL.createObjectURL(new Blob([WORKER_SOURCE], {type: 'text/javascript'}));
    }
    worker = new Worker(workerUrl);
  } catch (error) {
    cannotStart(error.message || String(error));
    return;
  }
  worker.onmessage = takeReply;
  worker.onerror = (event) => {
    event.preventDefault();
    const message = event.message || 'the worker stopped';
    if (!workerRuns) {
      cannotStart(message);
      return;
    }
    for (const [id, resolve] of waiting) {
      waiting.delete(id);
      resolve({failed: `${message} (the file may be too large for this browser's memory)`});
    }
    worker.terminate();
    startWorker();
  };
}

/// Says, at the top of the page, that this browser does not run the page
/// where it was opened from, and the one line that serves it.
function cannotStart(reason) {
  const box = document.getElementById('cannot-start');
  if (!box.hidden) return;
  const folder = decodeURIComponent(location.pathname.replace(/[^/]*$/, '')) || '.';
  document.getElementById('serve-line').textContent =
    `python3 -m http.server --bind 127.0.0.1 8000 --directory '${folder}'`;
  document.getElementById('cannot-start-reason').textContent = `(The browser said: ${reason}.)`;
  box.hidden = false;
  for (const input of document.querySelectorAll('input, button, textarea')) input.disabled = true;
}

function takeReply(event) {
  const reply = event.data;
  if (reply.kind === 'ready') {
    workerRuns = true;
    return;
  }
  if (reply.kind === 'broken') {
    cannotStart(reply.message);
    return;
  }
  if (reply.kind === 'progress') {
    if (progressBar && reply.expected > 0) {
      progressBar.value = Math.min(99, Math.floor(reply.done * 100 / reply.expected));
    }
    return;
  }
  const resolve = waiting.get(reply.id);
  waiting.delete(reply.id);
  if (resolve) resolve(reply);
}

/// Sends `request` to the worker; the reply comes back as a promise.
function ask(request, bar) {
  progressBar = bar || null;
  if (bar) {
    bar.value = 0;
    bar.hidden = false;
  }
  return new Promise((resolve) => {
    const id = nextId++;
    waiting.set(id, (reply) => {
      if (bar) bar.hidden = true;
      resolve(reply);
    });
    worker.postMessage(Object.assign({id}, request));
  });
}

const $ = (id) => document.getElementById(id);

/// "1 234 567 bytes".
function bytes(count) {
  return count.toLocaleString('en-US').replace(/,/g, ' ') + ' bytes';
}

/// Puts `lines` into `element`, each a paragraph; a line may be [class, text].
function say(element, lines) {
  element.replaceChildren(...lines.map((line) => {
    const p = document.createElement('p');
    if (Array.isArray(line)) {
      p.className = line[0];
      p.textContent = line[1];
    } else {
      p.textContent = line;
    }
    return p;
  }));
}

/// The one sentence for a failed run: what its failure means, in the
/// page's words, with the status the console would end with.
function outcomeLine(outcome) {
  if (outcome.failed) return ['bad', `The page failed: ${outcome.failed}.`];
  return ['bad', `${failureWords(outcome)} (status ${outcome.status}).`];
}

/// Makes the label `zone` take a dropped file into `input`'s handler.
function dropZone(zone, input, take) {
  input.addEventListener('change', () => {
    if (input.files.length > 0) take(input.files[0]);
  });
  zone.addEventListener('dragover', (event) => {
    event.preventDefault();
    zone.classList.add('over');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', (event) => {
    event.preventDefault();
    zone.classList.remove('over');
    if (input.disabled) return;
    const files = event.dataTransfer.files;
    if (files.length > 0) take(files[0]);
  });
}

/// Offers `blob` as a download named `name` through the link `link`.
function offer(link, blob, name) {
  if (link.href) URL.revokeObjectURL(link.href);
  link.href = URL.createObjectURL(blob);
  link.download = name;
  link.textContent = `Download ${name} (${bytes(blob.size)})`;
  link.hidden = false;
}

// ---- Apply and undo

let patchReady = false;
let targetFile = null;
/// The file name the patch gives, for the file to fix.
let expectedName = '';
let result = null;
/// Whether the runs on this file check its blocks alone (after "Apply anyway").
let blocksOnly = false;
/// The lines that name the file picked, above what it holds.
let pickedLines = [];

function resetApplyResult() {
  say($('apply-result'), []);
  $('apply-download').hidden = true;
  $('apply-write').hidden = true;
  result = null;
}

async function takePatch(file) {
  patchReady = false;
  targetFile = null;
  offerDirections(NOTHING);
  $('target-input').disabled = true;
  $('target-input').value = '';
  $('message-box').hidden = true;
  say($('target-info'), []);
  $('digests-box').hidden = true;
  resetApplyResult();
  resetSet();
  say($('patch-info'), [`Reading ${file.name}…`]);
  const reply = await ask({kind: 'patch', file});
  if (reply.failed || reply.status !== 0) {
    say($('patch-info'), [`${file.name}:`, outcomeLine(reply)]);
    return;
  }
  const lines = [];
  if (reply.carried) lines.push(`${file.name} is a self-applying executable; its patch is read out of it.`);
  if (reply.set) {
    takeSet(reply.set, lines);
    return;
  }
  lines.push(['strong', `Patch for file ${reply.targetName} (${bytes(reply.targetSize)})`]);
  say($('patch-info'), lines);
  if (reply.message.length > 0) {
    $('message-text').textContent = reply.message;
    $('message-box').hidden = false;
  }
  expectedName = reply.targetName;
  $('target-hint').textContent = `Drop ${reply.targetName} here, or choose it:`;
  $('target-input').disabled = false;
  patchReady = true;
}

/// The check's state words as the start of a sentence.
function capitalized(text) {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/// What the page may do with the file the check looked at.
const NOTHING = {apply: false, undo: false, interrupted: false, anyway: false};

/// The one sentence that says what the check found, and what may follow.
function stateOf(reply) {
  const forward = reply.forward;
  const reverse = reply.reverse;
  if (forward.status === 0 && /interrupted/.test(forward.state)) {
    const undo = Boolean(reverse && reverse.status === 0);
    return {...NOTHING, apply: true, undo, interrupted: true,
            line: ['good', 'Partly patched by an interrupted run: "Finish applying" writes the rest ' +
                   'of the patch' + (undo ? ', "Undo what was applied" puts the original bytes back.'
                     : '.')]};
  }
  if (forward.status === 0) {
    return {...NOTHING, apply: true, line: ['good', `${capitalized(forward.state)}: Apply writes the patched bytes.`]};
  }
  if (forward.status === 9 && reverse && reverse.status === 0) {
    return {...NOTHING, undo: true,
            line: ['good', 'The file is already patched: Undo puts the original bytes back.']};
  }
  const anyway = forward.status === 10 && /^another file/.test(forward.state);
  const sentence = forward.state ? capitalized(forward.state) : failureWords(forward);
  return {...NOTHING, anyway, line: ['bad', `${sentence} (status ${forward.status}).`]};
}

/// Sets the two buttons for what the file allows.
function offerDirections(allowed) {
  $('apply-button').disabled = !allowed.apply;
  $('undo-button').disabled = !allowed.undo;
  $('apply-button').textContent = allowed.interrupted ? 'Finish applying' : 'Apply';
  $('undo-button').textContent = allowed.interrupted ? 'Undo what was applied' : 'Undo';
  $('anyway-box').hidden = !allowed.anyway;
}

async function takeTarget(file) {
  if (!patchReady) return;
  targetFile = file;
  blocksOnly = false;
  offerDirections(NOTHING);
  resetApplyResult();
  say($('target-info'), [`Checking ${file.name} (${bytes(file.size)})…`]);
  const reply = await ask({kind: 'target', file}, $('apply-progress'));
  if (reply.failed) {
    say($('target-info'), [outcomeLine(reply)]);
    return;
  }
  const picked = [`${file.name} (${bytes(file.size)})`];
  // A patch names its file as its maker named it, a path perhaps.
  if (file.name !== expectedName.split(/[\\/]/).pop()) {
    picked.push(`The patch was made for ${expectedName}; the check tells whether this file fits.`);
  }
  const allowed = stateOf(reply);
  pickedLines = picked;
  say($('target-info'), [...picked, allowed.line]);
  // The two the patch expects, or that it holds none, then the file's own.
  const expected = reply.digests.filter((line) => !line.startsWith('This file '));
  const own = reply.digests.filter((line) => line.startsWith('This file '));
  $('digests').textContent = [...(expected.length > 0 ? expected
    : ['The patch holds no digest of the whole files.']), ...own].join('\n');
  $('digests-box').hidden = false;
  $('apply-console').textContent = reply.forward.console +
    (reply.reverse ? '\n--- with --reverse\n' + reply.reverse.console : '');
  offerDirections(allowed);
  const first = !$('apply-button').disabled ? $('apply-button')
    : !$('undo-button').disabled ? $('undo-button') : null;
  if (first) first.focus();
}

/// Applies (or with `reverse` undoes) the patch on the file to fix, or on
/// the result of the run before; with `anyway`, on the blocks alone.
async function applyOrUndo(reverse, anyway = false) {
  if (anyway) blocksOnly = true;
  resetApplyResult();
  offerDirections(NOTHING);
  say($('apply-result'), [reverse ? 'Undoing…' : 'Applying…']);
  const reply = await ask({kind: 'apply', reverse, anyway: blocksOnly}, $('apply-progress'));
  $('apply-console').textContent = reply.console || '';
  if (reply.failed || reply.status !== 0) {
    say($('apply-result'), [outcomeLine(reply)]);
    return;
  }
  result = reply.blob;
  const name = targetFile.name;
  // What the file holds is now what the result holds.
  say($('target-info'), [...pickedLines, ['good', reverse
    ? 'The result holds the original bytes: Apply patches it once more.'
    : 'The result holds the patched bytes: Undo puts the original bytes back.']]);
  say($('apply-result'), [['good', reverse
    ? `Undone: download the result under the file's own name, ${name}.`
    : `Applied${blocksOnly ? ' to the blocks alone' : ''}: download the result under the ` +
      `file's own name, ${name}.`]]);
  // The result is what the next run works on, in the other direction.
  offerDirections({...NOTHING, apply: reverse, undo: !reverse});
  offer($('apply-download'), result, name);
  if ('showSaveFilePicker' in window) $('apply-write').hidden = false;
  $('apply-download').focus();
}

/// Writes the result over a file on disk that the user picks, after asking.
async function writeInPlace() {
  if (!result) return;
  const name = targetFile.name;
  if (!window.confirm(`Replace ${name} on disk with the ${bytes(result.size)} just made? ` +
                      'Pick the file to replace in the next window.')) return;
  try {
    const handle = await window.showSaveFilePicker({suggestedName: name});
    const writable = await handle.createWritable();
    await writable.write(result);
    await writable.close();
    say($('apply-result'), [['good', `Written: ${handle.name} now holds the result.`]]);
  } catch (error) {
    if (error.name !== 'AbortError') say($('apply-result'), [['bad', `Not written: ${error.message}`]]);
  }
}

// ---- A patch set: the files of a folder

/// The set picked: its file names, its versions' labels, and the folder
/// given for it: its name, and where the browser lets the page write into
/// it, the handle of each file found (`handles`), else null.
let set = null;
/// The version the check found, or the one chosen; '' for none.
let setVersion = '';

/// Whether this browser lets the page write into a folder the user picks.
const canWriteFolders = 'showDirectoryPicker' in window;

/// Puts the page back to a single file's steps, with no set.
function resetSet() {
  set = null;
  setVersion = '';
  $('folder-box').hidden = true;
  $('target-drop').hidden = false;
  $('folder-table').hidden = true;
  $('version-box').hidden = true;
  $('folder-button').disabled = true;
  $('folder-input').disabled = true;
  $('folder-input').value = '';
}

/// Shows the set the patch is and asks for its folder.
function takeSet(reply, lines) {
  set = {names: reply.names, versions: reply.versions, folderName: '', handles: null};
  const count = reply.names.length;
  lines.push(['strong', `Patch set for ${count} ${count === 1 ? 'file' : 'files'} of a folder`]);
  if (reply.versions.length > 1) {
    lines.push(`It takes each of ${reply.versions.length} versions of the folder to the patched one: ` +
               reply.versions.map((label, i) => `${i + 1}. ${label}`).join(', ') + '.');
  }
  say($('patch-info'), lines);
  if (reply.message.length > 0) {
    $('message-text').textContent = reply.message;
    $('message-box').hidden = false;
  }
  const select = $('set-version');
  select.replaceChildren(new Option('Choose the version', ''),
                         ...reply.versions.map((label, i) => new Option(`${i + 1}. ${label}`,
                                                                         String(i + 1))));
  $('target-drop').hidden = true;
  $('folder-box').hidden = false;
  $('folder-hint').textContent = 'The folder that holds ' + reply.names.slice(0, 3).join(', ') +
    (count > 3 ? ` and ${count - 3} more` : '') + (canWriteFolders
      ? '. The page writes the changed files into it after you confirm.'
      : '. This browser cannot write into a folder: the changed files come as one ZIP archive.');
  $('folder-picker').hidden = !canWriteFolders;
  $('folder-drop').hidden = canWriteFolders;
  $('folder-button').disabled = false;
  $('folder-input').disabled = false;
}

/// The file `name` ('/' between folders) under the folder handle `folder`;
/// null when it is not there.
async function fileHandleIn(folder, name) {
  const parts = name.split('/');
  try {
    let at = folder;
    for (const part of parts.slice(0, -1)) at = await at.getDirectoryHandle(part);
    return await at.getFileHandle(parts[parts.length - 1]);
  } catch (error) {
    if (error.name === 'NotFoundError' || error.name === 'TypeMismatchError') return null;
    throw error;
  }
}

/// The set's files as the folder handle holds them now: [{name, file}].
async function filesFromHandles() {
  const files = [];
  for (const [name, handle] of set.handles) files.push({name, file: await handle.getFile()});
  return files;
}

/// Asks for the folder through the browser's folder picker, which lets the
/// page write into it.
async function pickFolderInPlace() {
  let folder;
  try {
    folder = await window.showDirectoryPicker({mode: 'readwrite'});
  } catch (error) {
    if (error.name !== 'AbortError') say($('target-info'), [['bad', `No folder: ${error.message}`]]);
    return;
  }
  set.folderName = folder.name;
  set.handles = new Map();
  // Another folder: its version is found afresh.
  setVersion = '';
  for (const name of set.names) {
    const handle = await fileHandleIn(folder, name);
    if (handle) set.handles.set(name, handle);
  }
  await checkSet(await filesFromHandles());
}

/// Takes the files of a folder picked with the folder input: each under its
/// path below the folder picked, those the set names.
function takeFolderFiles(list) {
  if (!set || list.length === 0) return;
  const names = new Set(set.names);
  const files = [];
  for (const file of list) {
    const path = file.webkitRelativePath || file.name;
    const cut = path.indexOf('/');
    set.folderName = cut < 0 ? '' : path.slice(0, cut);
    const name = path.slice(cut + 1);
    if (names.has(name)) files.push({name, file});
  }
  set.handles = null;
  setVersion = '';
  checkSet(files);
}

/// Checks the folder's `files` with the set, and shows what it holds.
async function checkSet(files) {
  resetApplyResult();
  offerDirections(NOTHING);
  $('folder-table').hidden = true;
  say($('target-info'), [`Checking the folder ${set.folderName}…`]);
  showSetCheck(await ask({kind: 'folder', files, version: setVersion}, $('apply-progress')));
}

/// The check once more, for the version chosen.
async function recheckSet() {
  setVersion = $('set-version').value;
  resetApplyResult();
  offerDirections(NOTHING);
  showSetCheck(await ask({kind: 'recheck', version: setVersion}, $('apply-progress')));
}

/// Shows the check of the folder: each file's line, the version, and the
/// one sentence of what the folder holds; sets the buttons.
function showSetCheck(reply) {
  if (reply.failed) {
    say($('target-info'), [outcomeLine(reply)]);
    return;
  }
  const body = document.querySelector('#folder-table tbody');
  body.replaceChildren(...reply.files.map(({name, text}) => {
    const row = document.createElement('tr');
    const size = (text.match(/^ \((\d+) bytes\)/) || [])[1];
    const state = text.replace(/^ \(\d+ bytes\)/, '').replace(/^: /, '');
    for (const cell of [name, size === undefined ? '' : bytes(Number(size)), state]) {
      const td = document.createElement('td');
      td.textContent = cell;
      row.append(td);
    }
    return row;
  }));
  $('folder-table').hidden = reply.files.length === 0;
  $('apply-console').textContent = reply.forward.console +
    (reply.reverse ? '\n--- with --reverse\n' + reply.reverse.console : '');
  const several = set.versions.length > 1;
  if (several && !setVersion && reply.found) setVersion = reply.found;
  $('version-box').hidden = !several;
  $('set-version').value = setVersion;
  const found = reply.files.filter(({text}) => text.startsWith(' (')).length;
  const lines = [`Folder ${set.folderName}: ${found} of the ${set.names.length} files the set names ` +
                 'found in it.'];
  if (several && reply.found) lines.push(`This folder is version ${reply.found}: ${set.versions[reply.found - 1]}.`);
  const allowed = setStateOf(reply, several);
  say($('target-info'), [...lines, allowed.line]);
  offerDirections(allowed);
}

/// The one sentence that says what the check of the folder found, and what
/// may follow.
function setStateOf(reply, several) {
  const forward = reply.forward;
  const reverse = reply.reverse;
  const undo = Boolean(reverse && reverse.status === 0);
  if (forward.status === 0 && /interrupted/.test(forward.state)) {
    return {...NOTHING, apply: true, undo, interrupted: true,
            line: ['good', 'Partly patched by an interrupted run: "Finish applying" writes the rest ' +
                   'of the set' + (undo ? ', "Undo what was applied" puts the original bytes back.'
                     : '.')]};
  }
  if (forward.status === 0) {
    return {...NOTHING, apply: true,
            line: ['good', `${capitalized(forward.state)}: Apply writes the patched bytes.`]};
  }
  if (forward.status === 9 && undo) {
    return {...NOTHING, undo: true,
            line: ['good', 'Every file is already patched: Undo puts the original bytes back.']};
  }
  if (forward.status === 9 && several && !reverse) {
    return {...NOTHING, line: ['good', 'Every file is already patched: choose the version to go ' +
                                        'back to, then Undo puts its bytes back.']};
  }
  const failed = forward.status === 9 && reverse ? reverse : forward;
  return {...NOTHING, line: ['bad', `${setRefusal(reply, failed)} (status ${failed.status}).`]};
}

/// Why the set does not apply to the folder, in the page's words: the
/// first file that refuses it, as the check's line names it.
function setRefusal(reply, failed) {
  if (/^This folder is none of the versions/m.test(failed.console)) {
    return 'This folder is none of the versions the patch was made for';
  }
  const reasons = [
    [/^missing, or cannot be opened$/, (name) => `${name} is missing or cannot be opened`],
    [/^not the size recorded/, (name) => `${name} is not the size the patch was made for`],
    [/^another version/, (name) => `${name} is another version of that file`],
    [/^the patch is damaged/, (name) => `the patch is damaged for ${name}`],
  ];
  for (const {name, text} of failed === reply.forward ? reply.files : []) {
    const state = text.replace(/^ \(\d+ bytes\)/, '').replace(/^: /, '');
    const reason = reasons.find(([pattern]) => pattern.test(state));
    if (reason) return `The patch does not apply to this folder: ${reason[1](name)}`;
  }
  return failureWords(failed);
}

/// Applies (or with `reverse` undoes) the set on the folder: the tool's run
/// checks every file before it writes any; then the changed files go into
/// the folder after a confirmation, or come as one archive.
async function runSet(reverse) {
  resetApplyResult();
  offerDirections(NOTHING);
  say($('apply-result'), [reverse ? 'Undoing…' : 'Applying…']);
  const reply = await ask({kind: 'setApply', reverse, version: setVersion,
                           archive: !set.handles}, $('apply-progress'));
  $('apply-console').textContent = reply.console || '';
  if (reply.failed || reply.status !== 0) {
    say($('apply-result'), [outcomeLine(reply)]);
    return;
  }
  const count = reply.changed.length;
  const files = `${count} ${count === 1 ? 'file' : 'files'}`;
  const done = reverse ? 'Undone' : 'Applied';
  if (set.handles) {
    const written = await writeIntoFolder(reply.changed, reverse);
    // The folder as it is now on disk, whatever was written.
    await checkSet(await filesFromHandles());
    say($('apply-result'), [written]);
    return;
  }
  const archiveName = `${set.folderName || 'folder'} (${reverse ? 'undone' : 'patched'}).zip`;
  showSetCheck(await ask({kind: 'recheck', version: setVersion}));
  say($('apply-result'), [['good', `${done}: download the ${files} changed as one archive and ` +
                           `unpack it into the folder ${set.folderName}, replacing its files.`]]);
  offer($('apply-download'), reply.archive, archiveName);
  $('apply-download').focus();
}

/// Writes the files a run changed ([{name, blob}]) over theirs in the
/// folder, after asking: each into a new copy first, and only when every
/// copy is whole do they take the files' places, one after another.
/// Returns the sentence that says what happened.
async function writeIntoFolder(changed, reverse) {
  const names = changed.map(({name}) => name);
  if (!window.confirm(`Write ${names.length} ${names.length === 1 ? 'file' : 'files'} into the ` +
                      `folder ${set.folderName}? ${names.join(', ')} will hold the ` +
                      `${reverse ? 'original' : 'patched'} bytes.`)) {
    return ['bad', 'Nothing written: the folder is as it was.'];
  }
  const writables = [];
  try {
    for (const {name, blob} of changed) {
      const writable = await set.handles.get(name).createWritable();
      writables.push(writable);
      await writable.write(blob);
    }
  } catch (error) {
    for (const writable of writables) await writable.abort().catch(() => {});
    return ['bad', `Nothing written: ${error.message}`];
  }
  let committed = 0;
  try {
    for (const writable of writables) {
      await writable.close();
      committed++;
    }
  } catch (error) {
    for (const writable of writables.slice(committed + 1)) await writable.abort().catch(() => {});
    return ['bad', `Written in part (${committed} of ${writables.length} files): ${error.message}. ` +
                   'Check the folder again: the same button finishes the job.'];
  }
  return ['good', `Written: ${names.length === 1 ? 'the file' : `the ${names.length} files`} ` +
                  `in ${set.folderName} now ${names.length === 1 ? 'holds' : 'hold'} the ` +
                  `${reverse ? 'original' : 'patched'} bytes.`];
}

// ---- Make

let originalFile = null;
let patchedFile = null;
let messageFile = null;

function updateMake() {
  $('make-button').disabled = !(originalFile && patchedFile);
}

async function make() {
  $('make-download').hidden = true;
  const patchName = $('patch-name').value.trim() || 'fix.pat';
  let message = messageFile;
  const typed = $('message-input').value;
  if (!message && typed.length > 0) message = new Blob([typed]);
  $('make-button').disabled = true;
  say($('make-result'), ['Comparing…']);
  const reply = await ask({kind: 'make', original: originalFile, patched: patchedFile, message,
                           patchName}, $('make-progress'));
  $('make-button').disabled = false;
  $('make-console').textContent = reply.console || '';
  if (reply.failed || reply.status !== 0) {
    say($('make-result'), [outcomeLine(reply)]);
    return;
  }
  const summary = (reply.console.split('\n').find((line) => line.startsWith('Found ')) || '').trim();
  say($('make-result'), [['good', `Made ${patchName}: ${summary.replace(/\.$/, '')}; it names its ` +
                          `file ${originalFile.name}, to which the receiver applies it.`]]);
  offer($('make-download'), reply.blob, patchName);
  $('make-download').focus();
}

// ---- Start

function fillStatusTable() {
  const body = document.querySelector('#status-table tbody');
  for (const failure of PAGE_FAILURES) {
    const row = document.createElement('tr');
    for (const text of [String(failure.status), failure.words, failure.message]) {
      const cell = document.createElement('td');
      cell.textContent = text;
      row.append(cell);
    }
    body.append(row);
  }
}

dropZone($('patch-drop'), $('patch-input'), takePatch);
dropZone($('target-drop'), $('target-input'), takeTarget);
dropZone($('original-drop'), $('original-input'), (file) => { originalFile = file; updateMake(); });
dropZone($('patched-drop'), $('patched-input'), (file) => { patchedFile = file; updateMake(); });
dropZone($('message-drop'), $('message-file'), (file) => { messageFile = file; });
$('apply-button').addEventListener('click', () => (set ? runSet(false) : applyOrUndo(false)));
$('undo-button').addEventListener('click', () => (set ? runSet(true) : applyOrUndo(true)));
$('folder-button').addEventListener('click', pickFolderInPlace);
$('folder-input').addEventListener('change', () => takeFolderFiles($('folder-input').files));
$('set-version').addEventListener('change', recheckSet);
$('anyway-button').addEventListener('click', () => applyOrUndo(false, true));
$('apply-write').addEventListener('click', writeInPlace);
$('make-button').addEventListener('click', make);
fillStatusTable();
startWorker();
