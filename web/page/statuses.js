// The tool's exit statuses in words, for the page to show beside each
// number. STATUS_WORDS comes from status_words.js, which web/build.sh
// writes from the table of failures of the tool itself.
'use strict';

/// "9 (the target already holds the patched bytes)" for status 9.
function statusText(status) {
  const words = STATUS_WORDS[status];
  return words ? `${status} (${words})` : String(status);
}
