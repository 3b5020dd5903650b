// The body of a row that both builds run: a create run that fails leaves an
// earlier file of its output's name as it was.
#pragma once

#include <string>

namespace varnel::e2e {

/// Runs, in fresh sandboxes holding a.bin and b.bin (the two-block pair),
/// m.txt (`message`) and an earlier `output` holding "the earlier file",
/// three create runs that fail (a missing message, identical files, the
/// output named as the message), each writing a patch and packaged, and
/// expects each run's own lines and status, the earlier output unchanged
/// and no other name left in the sandbox.
void expectFailedCreatesLeaveTheEarlierOutput(const std::string& output,
                                              const std::string& message);

}  // namespace varnel::e2e
