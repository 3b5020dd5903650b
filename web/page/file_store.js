// The worker's files, which the module reaches through its environment
// (src/platform/env_wasm.cc); what goes to the page instead is the page
// channel's (page_channel.js). STORE_MODE comes from store_modes.js, which
// web/build.sh writes from the module's own list. A file the user gave the page is a Blob, read
// in slices with FileReaderSync, so reading it costs only the slices in
// hand. What the module writes into such a file is held beside it as the
// ranges written, and the result is a new Blob made of slices of the old
// one and those ranges. A file the module creates (a patch) is held in
// slabs; in a store that seals, each slab written up to its end becomes a
// Blob at once (see SLAB). Nothing here ever leaves the machine.
//
// A Blob the page will read more than once (the file to fix: checked when
// it is picked, then applied, then perhaps undone) can be kept: every slice
// read of it stays in memory, within a limit, so that it is read from disk
// once, and the result of a run is made of those slices, with no read of
// the Blob again and a download served from memory. Such a Blob is read
// ahead of a run, asynchronously and several windows at once, which the
// browser does faster than the module's synchronous reads one by one.
'use strict';

/// Bytes of a Blob read at once and kept for the small reads that follow:
/// each FileReaderSync call has a cost of its own, which 64 MiB makes small
/// (chromium reads a file about a third faster so than in 16 MiB slices).
const READ_WINDOW = 1 << 26;
/// How many such windows are kept per file that is not kept whole: the
/// module reads front to back.
const WINDOWS_KEPT = 2;
/// How many windows of kept Blobs are read at once, ahead of a run: the
/// browser reads a file several times faster so than in one synchronous
/// read after another.
const READS_AHEAD = 8;
/// The most bytes of Blobs kept whole at once.
const KEEP_LIMIT = 1 << 30;
/// What a file the module creates counts towards the limit on written
/// bytes: this much for each piece of this size it has written into.
const PIECE = 1 << 20;
/// A file the module creates is held in slabs: of this size in a store that
/// seals, of one piece in the others. A store that seals makes a slab
/// written up to its end into a Blob right then and writes on into the same
/// memory: the browser copies each byte once, out of memory already in
/// use, while the run goes on, where a Blob made at the end from fresh
/// pieces took a copy into the pieces, one into the Blob and a wait for the
/// browser to take it (for a patch of 512 MiB in chromium about 0.8 s,
/// against 0.5 s so). Sealing slabs of 1 MiB cost more than it saved: each
/// Blob has a cost of its own.
const SLAB = 1 << 24;
/// Ranges written into a Blob's file that lie closer together than this go
/// into the result as one part, with the Blob's bytes between them.
const JOIN_GAP = 1 << 14;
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

/// The ranges written over a Blob: sorted, never overlapping.
class WrittenRanges {
  constructor() {
    this.ranges = [];  // {start, bytes}
  }

  /// The index of the first range that ends after `position`.
  firstEndingAfter(position) {
    let low = 0;
    let high = this.ranges.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      const range = this.ranges[middle];
      if (range.start + range.bytes.length > position) high = middle;
      else low = middle + 1;
    }
    return low;
  }

  /// Lays every range over `into`, which holds the bytes from `position`.
  overlay(position, into) {
    const end = position + into.length;
    for (let i = this.firstEndingAfter(position); i < this.ranges.length; i++) {
      const range = this.ranges[i];
      if (range.start >= end) break;
      const from = Math.max(range.start, position);
      const to = Math.min(range.start + range.bytes.length, end);
      into.set(range.bytes.subarray(from - range.start, to - range.start), from - position);
    }
  }

  /// Whether one range already holds every byte from `position` on for
  /// `length` bytes, so that writing there needs no more memory.
  holds(position, length) {
    const range = this.ranges[this.firstEndingAfter(position)];
    return Boolean(range) && range.start <= position &&
           position + length <= range.start + range.bytes.length;
  }

  /// Records `bytes` at `position`; returns how many more bytes are held.
  write(position, bytes) {
    const end = position + bytes.length;
    const first = this.firstEndingAfter(position);
    const inside = this.ranges[first];
    if (inside && inside.start <= position && end <= inside.start + inside.bytes.length) {
      inside.bytes.set(bytes, position - inside.start);
      return 0;
    }
    let last = first;
    while (last < this.ranges.length && this.ranges[last].start < end) last++;
    const covered = this.ranges.slice(first, last);
    if (covered.length === 0) {
      this.ranges.splice(first, 0, {start: position, bytes: Uint8Array.from(bytes)});
      return bytes.length;
    }
    const start = Math.min(position, covered[0].start);
    const lastRange = covered[covered.length - 1];
    const merged = new Uint8Array(Math.max(end, lastRange.start + lastRange.bytes.length) - start);
    let before = 0;
    for (const range of covered) {
      merged.set(range.bytes, range.start - start);
      before += range.bytes.length;
    }
    merged.set(bytes, position - start);
    this.ranges.splice(first, covered.length, {start, bytes: merged});
    return merged.length - before;
  }

  held() {
    return this.ranges.reduce((sum, range) => sum + range.bytes.length, 0);
  }
}

class FileStore {
  /// `seals`: whether the slabs of the files the module creates become
  /// Blobs as they are written (for a store whose new files are handed on
  /// whole, not read back).
  constructor({seals = false} = {}) {
    this.seals = seals;
    this.slabSize = seals ? SLAB : PIECE;
    /// A slab sealed already, to be written into again.
    this.spare = null;
    this.entries = new Map();
    this.handles = new Map();
    this.nextId = 1;
    this.nextHandle = 1;
    this.held = 0;
    this.heldLimit = HELD_LIMIT;
    /// Blobs kept whole: each Blob's windows read so far, by index.
    this.kept = new Map();
    this.keptBytes = 0;
    this.keepLimit = KEEP_LIMIT;
    this.limitReached = false;
    this.bytesRead = 0;
    this.onRead = null;
  }

  /// Makes `blob` the file `name`, replacing any earlier one.
  addBlob(name, blob) {
    this.remove(name);
    this.entries.set(name, {id: this.nextId++, base: blob, size: blob.size,
                            written: new WrittenRanges(), windows: new Map()});
  }

  /// Keeps what is read of `blob` from now on, when it fits in the limit;
  /// returns whether it is kept.
  keep(blob) {
    if (this.kept.has(blob)) return true;
    if (this.keptBytes + blob.size > this.keepLimit) return false;
    this.kept.set(blob, new Map());
    this.keptBytes += blob.size;
    return true;
  }

  /// Reads every window of the kept Blobs `blobs` not read yet, several at
  /// once, so that the module's synchronous reads that follow find them in
  /// memory. A window that cannot be read is left out: the module's own
  /// read of it then fails, as it would have without this.
  async readAhead(blobs) {
    const wanted = [];
    for (const blob of new Set(blobs)) {
      const windows = this.kept.get(blob);
      if (!windows) continue;
      for (let index = 0; index * READ_WINDOW < blob.size; index++) {
        if (!windows.has(index)) wanted.push({blob, windows, index});
      }
    }
    let next = 0;
    const reader = async () => {
      while (next < wanted.length) {
        const {blob, windows, index} = wanted[next++];
        const start = index * READ_WINDOW;
        const end = Math.min(start + READ_WINDOW, blob.size);
        let bytes;
        try {
          bytes = new Uint8Array(await blob.slice(start, end).arrayBuffer());
        } catch (error) {
          if (isReadFailure(error)) continue;
          throw error;
        }
        // Released or read meanwhile: what is kept stays as it is.
        if (bytes.length !== end - start || this.kept.get(blob) !== windows ||
            windows.has(index)) continue;
        windows.set(index, bytes);
        this.#counted(bytes.length);
      }
    };
    await Promise.all(Array.from({length: Math.min(READS_AHEAD, wanted.length)}, reader));
  }

  /// Lets go of what was kept of `blob`.
  release(blob) {
    if (!this.kept.delete(blob)) return;
    this.keptBytes -= blob.size;
  }

  /// Lets go of every Blob kept.
  releaseAll() {
    this.kept.clear();
    this.keptBytes = 0;
  }

  /// The file `name` as a Blob: its own slices and what was written. The
  /// result of a kept Blob is made of its kept windows and is kept itself.
  result(name) {
    const entry = this.entries.get(name);
    if (!entry) return null;
    const windows = entry.base && this.kept.get(entry.base);
    if (windows) return this.#keptResult(entry, windows);
    return new Blob(entry.base ? this.#overlaidParts(entry) : this.#pieceParts(entry),
                    {type: 'application/octet-stream'});
  }

  // The module's calls, one per service of its environment.

  open(name, mode) {
    let entry = this.entries.get(name);
    if (mode === STORE_MODE.write) {
      this.remove(name);
      entry = {id: this.nextId++, base: null, size: 0, pieces: new Set(), slabs: new Map(),
               sealed: new Map()};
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
    const target = into.subarray(0, count);
    try {
      if (entry.base) {
        this.#readBase(entry, position, target);
        entry.written.overlay(position, target);
      } else {
        this.#readPieces(entry, position, target);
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
    // What is written is bounded by the limit; rewriting bytes already held
    // (putting back what a failed run wrote) always goes through.
    const rewrite = entry.base && entry.written.holds(position, from.length);
    if (!rewrite && this.held + from.length > this.heldLimit) {
      this.limitReached = true;
      return 0;
    }
    if (entry.base) {
      this.held += entry.written.write(position, from);
    } else {
      this.#writePieces(entry, position, from);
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
    this.held -= entry.base ? entry.written.held() : entry.pieces.size * PIECE;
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

  // A file the module created: slabs of `slabSize`, each one open (bytes in
  // memory) or sealed (a Blob, with what was written over it since as
  // ranges), zeros where nothing was written.

  #readPieces(entry, position, into) {
    let done = 0;
    while (done < into.length) {
      const at = position + done;
      const index = Math.floor(at / this.slabSize);
      const within = at - index * this.slabSize;
      const n = Math.min(this.slabSize - within, into.length - done);
      const target = into.subarray(done, done + n);
      const slab = entry.slabs.get(index);
      const sealed = entry.sealed.get(index);
      if (slab) {
        target.set(slab.subarray(within, within + n));
      } else if (sealed) {
        target.set(new Uint8Array(
            new FileReaderSync().readAsArrayBuffer(sealed.blob.slice(within, within + n))));
        sealed.written.overlay(within, target);
      } else {
        target.fill(0);
      }
      done += n;
    }
  }

  #writePieces(entry, position, from) {
    const end = position + from.length;
    for (let index = Math.floor(position / PIECE); index * PIECE < end; index++) {
      if (entry.pieces.has(index)) continue;
      entry.pieces.add(index);
      this.held += PIECE;
    }
    let done = 0;
    while (done < from.length) {
      const at = position + done;
      const index = Math.floor(at / this.slabSize);
      const within = at - index * this.slabSize;
      const n = Math.min(this.slabSize - within, from.length - done);
      const bytes = from.subarray(done, done + n);
      done += n;
      const sealed = entry.sealed.get(index);
      if (sealed) {
        sealed.written.write(within, bytes);
        continue;
      }
      let slab = entry.slabs.get(index);
      if (!slab) {
        slab = this.#newSlab();
        entry.slabs.set(index, slab);
      }
      slab.set(bytes, within);
      if (this.seals && within + n === this.slabSize) {
        // The Blob takes a copy of the bytes, so the slab can be written
        // into again.
        entry.sealed.set(index, {blob: new Blob([slab]), written: new WrittenRanges()});
        entry.slabs.delete(index);
        this.spare = slab;
      }
    }
  }

  // A slab of zeros: the spare one cleared, or a new one.
  #newSlab() {
    const slab = this.spare;
    if (!slab) return new Uint8Array(this.slabSize);
    this.spare = null;
    slab.fill(0);
    return slab;
  }

  #pieceParts(entry) {
    const parts = [];
    for (let start = 0; start < entry.size; start += this.slabSize) {
      const length = Math.min(this.slabSize, entry.size - start);
      const index = start / this.slabSize;
      const slab = entry.slabs.get(index);
      const sealed = entry.sealed.get(index);
      if (slab) {
        parts.push(slab.subarray(0, length));
      } else if (sealed) {
        // A slab is sealed only once written to its end, so it is whole.
        let at = 0;
        for (const range of sealed.written.ranges) {
          if (range.start > at) parts.push(sealed.blob.slice(at, range.start));
          parts.push(range.bytes);
          at = range.start + range.bytes.length;
        }
        if (at === 0) parts.push(sealed.blob);
        else if (at < this.slabSize) parts.push(sealed.blob.slice(at));
      } else {
        parts.push(new Uint8Array(length));
      }
    }
    return parts;
  }

  // A kept Blob's file: its windows, each one with a range written over it
  // copied and the ranges laid over the copy.
  #keptResult(entry, windows) {
    const parts = [];
    const resultWindows = new Map();
    for (let index = 0; index * READ_WINDOW < entry.size; index++) {
      const start = index * READ_WINDOW;
      let window = this.#window(entry, windows, index);
      const end = start + window.length;
      const first = entry.written.firstEndingAfter(start);
      const range = entry.written.ranges[first];
      if (range && range.start < end) {
        window = Uint8Array.from(window);
        entry.written.overlay(start, window);
      }
      parts.push(window);
      resultWindows.set(index, window);
    }
    const blob = new Blob(parts, {type: 'application/octet-stream'});
    this.kept.set(blob, resultWindows);
    this.keptBytes += blob.size;
    return blob;
  }

  // Window `index` of a kept Blob, read when it was not yet.
  #window(entry, windows, index) {
    let window = windows.get(index);
    if (!window) {
      const start = index * READ_WINDOW;
      window = this.#slice(entry.base, start, Math.min(start + READ_WINDOW, entry.base.size));
      windows.set(index, window);
    }
    return window;
  }

  // A Blob's file: slices of the Blob, and the ranges written over it, with
  // ranges close together joined into one part.
  #overlaidParts(entry) {
    const parts = [];
    const ranges = entry.written.ranges;
    let at = 0;
    let i = 0;
    while (i < ranges.length) {
      const start = ranges[i].start;
      let end = start + ranges[i].bytes.length;
      let j = i + 1;
      while (j < ranges.length && ranges[j].start - end < JOIN_GAP && end - start < READ_WINDOW) {
        end = ranges[j].start + ranges[j].bytes.length;
        j++;
      }
      if (start > at) parts.push(entry.base.slice(at, start));
      if (j === i + 1) {
        parts.push(ranges[i].bytes);
      } else {
        const joined = new Uint8Array(end - start);
        this.#readBase(entry, start, joined);
        entry.written.overlay(start, joined);
        parts.push(joined);
      }
      at = end;
      i = j;
    }
    if (at < entry.size) parts.push(entry.base.slice(at, entry.size));
    return parts;
  }

  // Bytes of the Blob, through its kept windows or a few recent ones.
  #readBase(entry, position, into) {
    const windows = this.kept.get(entry.base);
    if (windows) {
      let done = 0;
      while (done < into.length) {
        const at = position + done;
        const index = Math.floor(at / READ_WINDOW);
        const window = this.#window(entry, windows, index);
        const within = at - index * READ_WINDOW;
        const n = Math.min(window.length - within, into.length - done);
        if (n <= 0) throw new ReadFailure('read past the end');
        into.set(window.subarray(within, within + n), done);
        done += n;
      }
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
    this.#counted(bytes.length);
    return bytes;
  }

  #counted(bytes) {
    this.bytesRead += bytes;
    if (this.onRead) this.onRead(this.bytesRead);
  }
}
