// The page: picks files, hands them to the worker and shows what comes
// back. All the work happens in the worker (worker.js), in the same code
// the console tool runs.
'use strict';

/// A file the page takes: below 4 GiB, the most a patch can describe.
const FILE_LIMIT = 4294967295;

let worker = null;
let nextId = 1;
const waiting = new Map();
let progressBar = null;

/// Starts the worker; a worker that dies (its memory ran out, say) fails
/// every request in hand, in words, and a new one takes its place.
function startWorker() {
  worker = new Worker('worker.js');
  worker.onmessage = takeReply;
  worker.onerror = (event) => {
    event.preventDefault();
    const message = event.message || 'the worker stopped';
    for (const [id, resolve] of waiting) {
      waiting.delete(id);
      resolve({failed: `${message} (the file may be too large for this browser's memory)`});
    }
    worker.terminate();
    startWorker();
  };
}

function takeReply(event) {
  const reply = event.data;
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
startWorker();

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

/// The line for a finished run: its status in words, and the tool's error.
function outcomeLine(outcome) {
  if (outcome.failed) return ['bad', `The page failed: ${outcome.failed}`];
  if (outcome.status === 0) return ['good', `Status ${statusText(0)}`];
  let text = `Status ${statusText(outcome.status)}: ${outcome.error.replace(/^Error: /, '')}`;
  if (outcome.limitReached) text += ' — the page holds at most 1 GiB of written data.';
  return ['bad', text];
}

/// A file above the page's limit, refused before any work starts.
function tooLarge(file) {
  return file.size > FILE_LIMIT
    ? `${file.name} is ${bytes(file.size)}: a patch covers files of at most ${bytes(FILE_LIMIT)}.`
    : null;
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

function resetApplyResult() {
  say($('apply-result'), []);
  $('apply-download').hidden = true;
  $('apply-write').hidden = true;
  result = null;
}

async function takePatch(file) {
  patchReady = false;
  targetFile = null;
  $('apply-button').disabled = true;
  $('undo-button').disabled = true;
  $('target-input').disabled = true;
  $('target-input').value = '';
  $('message-box').hidden = true;
  say($('target-info'), []);
  $('digests-box').hidden = true;
  resetApplyResult();
  const refused = tooLarge(file);
  if (refused) {
    say($('patch-info'), [['bad', refused]]);
    return;
  }
  say($('patch-info'), [`Reading ${file.name}…`]);
  const reply = await ask({kind: 'patch', file});
  if (reply.failed || reply.status !== 0) {
    say($('patch-info'), [`${file.name}:`, outcomeLine(reply)]);
    return;
  }
  const lines = [];
  if (reply.carried) lines.push(`${file.name} is a self-applying executable; its patch is read out of it.`);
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

/// What the check says about the file, in words.
function stateLines(reply) {
  const forward = reply.forward;
  const reverse = reply.reverse;
  const state = (outcome) => outcome.state + '.';
  const sentence = (outcome) => outcome.state.charAt(0).toUpperCase() + state(outcome).slice(1);
  if (forward.status === 0) return [['good', `Would apply: ${state(forward)}`]];
  if (forward.status === 9 && reverse && reverse.status === 0) {
    return [['good', `Already patched: ${state(reverse)} Undo puts the original bytes back.`]];
  }
  const lines = [['bad', 'Does not apply.' + (forward.state ? ` ${sentence(forward)}` : '')]];
  const line = outcomeLine(forward);
  if (forward.status === 6) line[1] += ' — another file: its size is not the one the patch was made for.';
  lines.push(line);
  return lines;
}

async function takeTarget(file) {
  if (!patchReady) return;
  targetFile = file;
  $('apply-button').disabled = true;
  $('undo-button').disabled = true;
  resetApplyResult();
  const refused = tooLarge(file);
  if (refused) {
    say($('target-info'), [['bad', refused]]);
    return;
  }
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
  say($('target-info'), [...picked, ...stateLines(reply)]);
  $('digests').textContent = reply.digests.length > 0 ? reply.digests.join('\n')
    : 'The patch holds no digest of the whole files.';
  $('digests-box').hidden = false;
  $('apply-console').textContent = reply.forward.console +
    (reply.reverse ? '\n--- with --reverse\n' + reply.reverse.console : '');
  $('apply-button').disabled = reply.forward.status !== 0;
  $('undo-button').disabled = !(reply.reverse && reply.reverse.status === 0);
  const first = !$('apply-button').disabled ? $('apply-button')
    : !$('undo-button').disabled ? $('undo-button') : null;
  if (first) first.focus();
}

async function applyOrUndo(reverse) {
  resetApplyResult();
  $('apply-button').disabled = true;
  $('undo-button').disabled = true;
  say($('apply-result'), [reverse ? 'Undoing…' : 'Applying…']);
  const reply = await ask({kind: 'apply', reverse}, $('apply-progress'));
  $('apply-console').textContent = reply.console || '';
  if (reply.failed || reply.status !== 0) {
    say($('apply-result'), [outcomeLine(reply)]);
    return;
  }
  result = reply.blob;
  say($('apply-result'), [
    outcomeLine(reply),
    reverse ? `Undone: ${targetFile.name} holds its original bytes again.`
      : `Applied: ${targetFile.name} holds the patched bytes.`,
    'Save the result under the file\'s own name.']);
  offer($('apply-download'), result, targetFile.name);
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

// ---- Make

let originalFile = null;
let patchedFile = null;
let messageFile = null;

function updateMake() {
  $('make-button').disabled = !(originalFile && patchedFile);
}

async function make() {
  $('make-download').hidden = true;
  for (const file of [originalFile, patchedFile]) {
    const refused = tooLarge(file);
    if (refused) {
      say($('make-result'), [['bad', refused]]);
      return;
    }
  }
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
  say($('make-result'), [outcomeLine(reply), summary,
    `The patch names its file ${originalFile.name}; the receiver applies it to that file.`]);
  offer($('make-download'), reply.blob, patchName);
  $('make-download').focus();
}

// ---- Start

function fillStatusTable() {
  const body = document.querySelector('#status-table tbody');
  for (const [status, words] of Object.entries(STATUS_WORDS)) {
    const row = document.createElement('tr');
    const number = document.createElement('td');
    number.textContent = status;
    const meaning = document.createElement('td');
    meaning.textContent = words;
    row.append(number, meaning);
    body.append(row);
  }
}

dropZone($('patch-drop'), $('patch-input'), takePatch);
dropZone($('target-drop'), $('target-input'), takeTarget);
dropZone($('original-drop'), $('original-input'), (file) => { originalFile = file; updateMake(); });
dropZone($('patched-drop'), $('patched-input'), (file) => { patchedFile = file; updateMake(); });
dropZone($('message-drop'), $('message-file'), (file) => { messageFile = file; });
$('apply-button').addEventListener('click', () => applyOrUndo(false));
$('undo-button').addEventListener('click', () => applyOrUndo(true));
$('apply-write').addEventListener('click', writeInPlace);
$('make-button').addEventListener('click', make);
fillStatusTable();
