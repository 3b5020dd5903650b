// The tool's exit statuses in words, for the page to show beside each number.
'use strict';

const STATUS_WORDS = {
  0: 'success',
  1: 'an option lacks its value',
  2: 'no patch file named',
  3: 'only one of the original and the patched file',
  4: 'a file cannot be opened or read',
  5: 'a file cannot be written',
  6: 'the sizes do not fit',
  7: 'the two files are identical',
  8: 'not a valid patch file',
  9: 'already patched',
  10: 'the patch does not apply to this file',
  11: 'not enough memory',
};

/// "9 (already patched)" for status 9.
function statusText(status) {
  const words = STATUS_WORDS[status];
  return words ? `${status} (${words})` : String(status);
}
