// A ZIP archive of files stored as they are (no compression), which every
// current system opens by itself: the page's one download of the files of a
// folder that a set changed, where the browser cannot write into the folder.
// The archive is a Blob of parts: the small headers the page writes and the
// files' own Blobs, so that no file is ever held whole in memory. Where a
// file's size or offset does not fit in 32 bits, the entry carries the
// ZIP64 fields, and the archive ends with the ZIP64 end records when its
// directory needs them. Names are UTF-8 (the flag that says so is set).
'use strict';

/// The largest value a 32-bit field holds; at and above it the field holds
/// this value and the ZIP64 field the real one.
const ZIP_FIELD_LIMIT = 0xffffffff;

/// Who made each entry: a Unix-like system (3), version 6.3 of the format.
/// Readers take the names of such entries as they are, UTF-8 by the flag,
/// where for an entry said to come from MS-DOS some convert them from an
/// old code page.
const MADE_BY = (3 << 8) | 63;
/// An entry's attributes as such a system keeps them: a regular file that
/// its owner may write and everyone read (0100644, in the upper half).
const FILE_ATTRIBUTES = (0o100644 << 16) >>> 0;

/// The CRC-32 of ZIP (the reflected polynomial 0xEDB88320), eight tables
/// so that eight bytes are taken per step.
const CRC_TABLES = (() => {
  const tables = new Int32Array(8 * 256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    tables[n] = c;
  }
  for (let n = 0; n < 256; n++) {
    for (let t = 1; t < 8; t++) {
      const previous = tables[(t - 1) * 256 + n];
      tables[t * 256 + n] = tables[previous & 0xff] ^ (previous >>> 8);
    }
  }
  return tables;
})();

/// The CRC-32 of `bytes` continued from `crc`, that of the bytes before
/// them (0 at the start).
function crc32(bytes, crc = 0) {
  const t = CRC_TABLES;
  let c = ~crc;
  let i = 0;
  const whole = bytes.length - (bytes.length & 7);
  for (; i < whole; i += 8) {
    const a = (bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | bytes[i + 3] << 24) ^ c;
    c = t[1792 + (a & 0xff)] ^ t[1536 + ((a >>> 8) & 0xff)] ^ t[1280 + ((a >>> 16) & 0xff)] ^
        t[1024 + (a >>> 24)] ^ t[768 + bytes[i + 4]] ^ t[512 + bytes[i + 5]] ^
        t[256 + bytes[i + 6]] ^ t[bytes[i + 7]];
  }
  for (; i < bytes.length; i++) c = t[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return ~c >>> 0;
}

/// Little-endian fields written one after another.
class ZipFields {
  constructor(size) {
    this.bytes = new Uint8Array(size);
    this.view = new DataView(this.bytes.buffer);
    this.at = 0;
  }
  u16(value) {
    this.view.setUint16(this.at, value, true);
    this.at += 2;
    return this;
  }
  u32(value) {
    this.view.setUint32(this.at, value, true);
    this.at += 4;
    return this;
  }
  u64(value) {
    this.view.setBigUint64(this.at, BigInt(value), true);
    this.at += 8;
    return this;
  }
  raw(bytes) {
    this.bytes.set(bytes, this.at);
    this.at += bytes.length;
    return this;
  }
}

/// The time and date fields of `when` (a Date), as the archive keeps them:
/// local time, two seconds apart, from 1980.
function dosTime(when) {
  const year = Math.max(1980, when.getFullYear());
  return {
    time: (when.getHours() << 11) | (when.getMinutes() << 5) | (when.getSeconds() >> 1),
    date: ((year - 1980) << 9) | ((when.getMonth() + 1) << 5) | when.getDate(),
  };
}

/// The archive of `files` ({name, blob, crc}: its name in the archive,
/// '/' between folders, its bytes and their CRC-32) as a Blob. `when` is
/// the time every entry carries; `limit` the value from which a field goes
/// into the ZIP64 fields (only a test gives another).
function zipArchive(files, when = new Date(), limit = ZIP_FIELD_LIMIT) {
  const {time, date} = dosTime(when);
  const encoder = new TextEncoder();
  const parts = [];
  const central = [];
  let offset = 0;
  for (const file of files) {
    const name = encoder.encode(file.name);
    const size = file.blob.size;
    const wideSize = size >= limit;
    const wideOffset = offset >= limit;
    const version = wideSize || wideOffset ? 45 : 20;
    const local = new ZipFields(30 + name.length + (wideSize ? 20 : 0));
    local.u32(0x04034b50).u16(version).u16(0x0800).u16(0).u16(time).u16(date).u32(file.crc);
    local.u32(wideSize ? ZIP_FIELD_LIMIT : size).u32(wideSize ? ZIP_FIELD_LIMIT : size);
    local.u16(name.length).u16(wideSize ? 20 : 0).raw(name);
    if (wideSize) local.u16(0x0001).u16(16).u64(size).u64(size);
    parts.push(local.bytes, file.blob);

    const extra = (wideSize ? 16 : 0) + (wideOffset ? 8 : 0);
    const entry = new ZipFields(46 + name.length + (extra ? 4 + extra : 0));
    entry.u32(0x02014b50).u16(MADE_BY).u16(version).u16(0x0800).u16(0).u16(time).u16(date);
    entry.u32(file.crc).u32(wideSize ? ZIP_FIELD_LIMIT : size);
    entry.u32(wideSize ? ZIP_FIELD_LIMIT : size).u16(name.length).u16(extra ? 4 + extra : 0);
    entry.u16(0).u16(0).u16(0).u32(FILE_ATTRIBUTES).u32(wideOffset ? ZIP_FIELD_LIMIT : offset);
    entry.raw(name);
    if (extra) {
      entry.u16(0x0001).u16(extra);
      if (wideSize) entry.u64(size).u64(size);
      if (wideOffset) entry.u64(offset);
    }
    central.push(entry.bytes);
    offset += local.bytes.length + size;
  }
  const directoryStart = offset;
  const directorySize = central.reduce((sum, entry) => sum + entry.length, 0);
  parts.push(...central);
  const wideEnd = files.length >= 0xffff || directoryStart >= limit || directorySize >= limit;
  if (wideEnd) {
    const record = new ZipFields(56 + 20);
    record.u32(0x06064b50).u64(44).u16(MADE_BY).u16(45).u32(0).u32(0);
    record.u64(files.length).u64(files.length).u64(directorySize).u64(directoryStart);
    record.u32(0x07064b50).u32(0).u64(directoryStart + directorySize).u32(1);
    parts.push(record.bytes);
  }
  const end = new ZipFields(22);
  const count = wideEnd ? 0xffff : files.length;
  end.u32(0x06054b50).u16(0).u16(0).u16(count).u16(count);
  end.u32(wideEnd ? ZIP_FIELD_LIMIT : directorySize);
  end.u32(wideEnd ? ZIP_FIELD_LIMIT : directoryStart).u16(0);
  parts.push(end.bytes);
  return new Blob(parts, {type: 'application/zip'});
}
