// The bodies of rows that both builds run: a create whose output is one of
// its inputs is refused, and a create run that fails leaves an earlier file
// of its output's name as it was.
#pragma once

#include <string>
#include <vector>

namespace varnel::e2e {

/// Runs, in fresh sandboxes holding a.bin and b.bin (the two-block pair),
/// m.txt (`message`) and an earlier `output` holding "the earlier file",
/// three create runs that fail (a missing message, identical files, the
/// output named as the message), each writing a patch and packaged, and
/// expects each run's own lines and status, the earlier output unchanged
/// and no other name left in the sandbox.
/// An output that is an input of its run, for
/// `expectOutputsThatAreInputsRefused`.
struct InputAsOutput {
  const char* name;
  std::string output;
  bool runCopy;  ///< run the sandbox's copy of the binary, which the output names
};

/// Runs, in fresh sandboxes holding a.bin and b.bin (the two-block pair),
/// m.txt (`message`), a folder "sub", a symbolic link "link" to a.bin, a
/// hard link "hard" to b.bin and a copy `tool` of the binary under test, a
/// create run writing a patch and one packaging to the output of each of
/// `cases`, and expects each refused with status 5, its own lines, and every
/// file and name as it was.
void expectOutputsThatAreInputsRefused(const std::string& message, const std::string& tool,
                                       const std::vector<InputAsOutput>& cases);

void expectFailedCreatesLeaveTheEarlierOutput(const std::string& output,
                                              const std::string& message);

}  // namespace varnel::e2e
