// The failures in the page's words. PAGE_FAILURES comes from
// status_words.js, which web/build.sh writes from the tool's own table of
// failures.
'use strict';

/// What the failed run `outcome` (its status and the tool's error line)
/// means, in the page's words; the tool's own line where the page has none.
function failureWords(outcome) {
  const line = (outcome.error || '').split('\n')[0].replace(/^Error: /, '');
  const known = PAGE_FAILURES.find((entry) => entry.status === outcome.status &&
                                                entry.message === line);
  return known ? known.words : line || `The run ended with status ${outcome.status}`;
}
