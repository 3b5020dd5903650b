// The worker's channel to the page: what the module hands to the page
// rather than to a file (src/platform/env_wasm.cc, web/module/web_api.cc).
// The console's lines, the message file and its viewer, and what the
// read-only looks at a patch find. The files themselves are the file
// store's (file_store.js).
'use strict';

class PageChannel {
  constructor() {
    /// Called with (stream, text) for each piece of console text: 1 for
    /// standard output, 2 for standard error.
    this.onConsole = null;
    /// The bytes of the message file the module wrote last.
    this.message = null;
    /// The header of the patch looked at last: target name, size and message.
    this.lastHeader = null;
    /// The patch set looked at last: message, version labels and file names.
    this.lastSet = null;
    /// The name of the self-applying executable found last, or null.
    this.carried = null;
    /// The message of the failure a look ended with last.
    this.lastFailure = '';
  }

  /// Forgets what the looks at a patch found.
  clearLooks() {
    this.lastHeader = null;
    this.lastSet = null;
    this.carried = null;
    this.lastFailure = '';
  }

  // The module's calls.

  console(stream, bytes) {
    if (this.onConsole) this.onConsole(stream, new TextDecoder().decode(bytes));
  }

  messageFile(path, bytes) {
    this.message = bytes;
    return 1;
  }

  openViewer(path) {
    // The page is the viewer: it shows the message beside the patch.
    return 1;
  }

  header(targetName, targetSize, message) {
    this.lastHeader = {targetName, targetSize, message};
  }

  set(message, versions, names) {
    this.lastSet = {message, versions: versions.split('\n'), names: names.split('\n')};
  }

  failure(message) {
    this.lastFailure = message;
  }

  carriedPatch(name) {
    this.carried = name;
  }
}
