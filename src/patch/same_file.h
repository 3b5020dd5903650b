// Telling whether two names lead to one file, so that an output is never
// written over one of the files it is made from.
#pragma once

#include <string>
#include <vector>

namespace varnel {

/// Whether `output` leads to the same file as any of `inputs`, links
/// followed. A name that leads to no file matches nothing; empty names in
/// `inputs` are skipped.
bool leadsToAnyOf(const std::string& output, const std::vector<std::string>& inputs);

}  // namespace varnel
