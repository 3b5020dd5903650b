// The worker's files, which the module reaches through its environment
// (src/platform/env_wasm.cc). A file the user gave the page is a Blob, read
// in slices with FileReaderSync, so reading it costs only the slices in
// hand. Written bytes are held in pieces beside it: a file the module
// updates keeps its unchanged bytes in the Blob, and the result is a new
// Blob made of slices of the old one and the pieces written. Nothing here
// ever leaves the machine.
'use strict';

/// Bytes of a Blob read at once and kept for the small reads that follow.
const READ_WINDOW = 1 << 22;
/// How many such windows are kept per file.
const WINDOWS_KEPT = 4;
/// Written bytes are held in pieces of this size.
const PIECE = 1 << 16;
/// The most written bytes the store holds at once, over all its files.
const HELD_LIMIT = 1 << 30;

/// A Blob that no longer gives the bytes it had: the file changed or went
/// away since it was picked. The browser reports this as a DOMException.
class ReadFailure extends Error {}

/// Whether `error` says that a file could not be read, rather than a fault
/// of the page, which must not pass for a read error.
function isReadFailure(error) {
  return error instanceof ReadFailure || error instanceof DOMException;
}

class FileStore {
  constructor() {
    this.entries = new Map();
    this.handles = new Map();
    this.nextId = 1;
    this.nextHandle = 1;
    this.held = 0;
    this.heldLimit = HELD_LIMIT;
    this.limitReached = false;
    this.bytesRead = 0;
    this.onRead = null;
    this.onConsole = null;
    this.onViewer = null;
    this.message = null;
    this.lastHeader = null;
    this.carried = null;
    this.lastFailure = '';
  }

  /// Makes `blob` the file `name`, replacing any earlier one.
  addBlob(name, blob) {
    this.remove(name);
    this.entries.set(name, {id: this.nextId++, base: blob, size: blob.size, pieces: new Map(),
                            windows: new Map()});
  }

  /// The file `name` as a Blob: its own slices and the pieces written.
  result(name) {
    const entry = this.entries.get(name);
    if (!entry) return null;
    const parts = [];
    let at = 0;
    const indexes = [...entry.pieces.keys()].sort((a, b) => a - b);
    for (const index of indexes) {
      const start = index * PIECE;
      if (start >= entry.size) break;
      if (start > at) parts.push(this.#gap(entry, at, start));
      parts.push(entry.pieces.get(index).subarray(0, Math.min(PIECE, entry.size - start)));
      at = Math.min(start + PIECE, entry.size);
    }
    if (at < entry.size) parts.push(this.#gap(entry, at, entry.size));
    return new Blob(parts, {type: 'application/octet-stream'});
  }

  // The module's calls, one per service of its environment.

  open(name, mode) {
    let entry = this.entries.get(name);
    if (mode === 1) {
      this.remove(name);
      entry = {id: this.nextId++, base: null, size: 0, pieces: new Map(), windows: new Map()};
      this.entries.set(name, entry);
    } else if (!entry) {
      return 0;
    }
    const handle = this.nextHandle++;
    this.handles.set(handle, {entry, size: entry.size});
    return handle;
  }

  size(handle) {
    const open = this.handles.get(handle);
    return open ? open.size : 0;
  }

  read(handle, position, into) {
    const open = this.handles.get(handle);
    if (!open) return -1;
    const entry = open.entry;
    const count = Math.max(0, Math.min(into.length, entry.size - position));
    try {
      let done = 0;
      while (done < count) {
        const at = position + done;
        const index = Math.floor(at / PIECE);
        const within = at - index * PIECE;
        const piece = entry.pieces.get(index);
        if (piece) {
          const n = Math.min(PIECE - within, count - done);
          into.set(piece.subarray(within, within + n), done);
          done += n;
          continue;
        }
        // Up to the next piece written, the bytes are the Blob's own.
        let end = (index + 1) * PIECE;
        while (end < at + (count - done) && !entry.pieces.has(end / PIECE)) end += PIECE;
        const n = Math.min(end - at, count - done);
        this.#readBase(entry, at, into.subarray(done, done + n));
        done += n;
      }
    } catch (error) {
      if (isReadFailure(error)) return -1;
      throw error;
    }
    return count;
  }

  write(handle, position, from) {
    const open = this.handles.get(handle);
    if (!open) return 0;
    const entry = open.entry;
    let done = 0;
    try {
      while (done < from.length) {
        const at = position + done;
        const index = Math.floor(at / PIECE);
        const within = at - index * PIECE;
        let piece = entry.pieces.get(index);
        if (!piece) {
          if (this.held + PIECE > this.heldLimit) {
            this.limitReached = true;
            return 0;
          }
          piece = new Uint8Array(PIECE);
          const start = index * PIECE;
          if (entry.base && start < entry.base.size) {
            this.#readBase(entry, start, piece.subarray(0, Math.min(PIECE, entry.base.size - start)));
          }
          entry.pieces.set(index, piece);
          this.held += PIECE;
        }
        const n = Math.min(PIECE - within, from.length - done);
        piece.set(from.subarray(done, done + n), within);
        done += n;
      }
    } catch (error) {
      if (isReadFailure(error)) return 0;
      throw error;
    }
    entry.size = Math.max(entry.size, position + from.length);
    return 1;
  }

  close(handle) {
    this.handles.delete(handle);
  }

  identify(name) {
    const entry = this.entries.get(name);
    return entry ? entry.id : 0;
  }

  remove(name) {
    const entry = this.entries.get(name);
    if (!entry) return;
    this.held -= entry.pieces.size * PIECE;
    this.entries.delete(name);
  }

  rename(from, to) {
    const entry = this.entries.get(from);
    if (!entry) return 0;
    this.remove(to);
    this.entries.delete(from);
    this.entries.set(to, entry);
    return 1;
  }

  console(stream, bytes) {
    if (this.onConsole) this.onConsole(stream, new TextDecoder().decode(bytes));
  }

  messageFile(path, bytes) {
    this.message = bytes;
    return 1;
  }

  openViewer(path) {
    // The page is the viewer: it shows the message beside the patch.
    if (this.onViewer) this.onViewer(this.message);
    return 1;
  }

  header(targetName, targetSize, message) {
    this.lastHeader = {targetName, targetSize, message};
  }

  failure(message) {
    this.lastFailure = message;
  }

  carriedPatch(name) {
    this.carried = name;
  }

  // Bytes from the Blob under the pieces, through a few kept windows.
  #readBase(entry, position, into) {
    if (!entry.base) {
      into.fill(0);
      return;
    }
    if (into.length >= READ_WINDOW) {
      into.set(this.#slice(entry.base, position, position + into.length));
      return;
    }
    let done = 0;
    while (done < into.length) {
      const at = position + done;
      const index = Math.floor(at / READ_WINDOW);
      let window = entry.windows.get(index);
      if (window) {
        entry.windows.delete(index);
      } else {
        const start = index * READ_WINDOW;
        window = this.#slice(entry.base, start, Math.min(start + READ_WINDOW, entry.base.size));
        if (entry.windows.size >= WINDOWS_KEPT) {
          entry.windows.delete(entry.windows.keys().next().value);
        }
      }
      entry.windows.set(index, window);
      const within = at - index * READ_WINDOW;
      const n = Math.min(window.length - within, into.length - done);
      if (n <= 0) throw new ReadFailure('read past the end');
      into.set(window.subarray(within, within + n), done);
      done += n;
    }
  }

  #slice(blob, begin, end) {
    const bytes = new Uint8Array(new FileReaderSync().readAsArrayBuffer(blob.slice(begin, end)));
    if (bytes.length !== end - begin) throw new ReadFailure('short read');
    this.bytesRead += bytes.length;
    if (this.onRead) this.onRead(this.bytesRead);
    return bytes;
  }

  // The Blob's own bytes from `begin` to `end`, or zeros for a new file.
  #gap(entry, begin, end) {
    return entry.base ? entry.base.slice(begin, end) : new Uint8Array(end - begin);
  }
}
