#pragma once
// What a rerun of the suites took away from the process it runs them in
// (tests/OlderKernel_posix.cpp says it in ZANDREL_TAKEN_AWAY, one word a
// thing, separated by commas): a test that cannot hold without it skips,
// saying why, so that every suite runs whole under every rerun.
#include <string>

namespace testdir {

enum class Feature {
    kProc,        // "proc": the process's descriptors in /proc, to reopen a node by
    kAttributes,  // "attributes": extended attributes, on a file system that keeps none
};

// The word for `feature` in ZANDREL_TAKEN_AWAY.
const char* FeatureWord(Feature feature);

// "" where this process has `feature`, else why a test that needs it skips.
std::string TakenAway(Feature feature);

}  // namespace testdir
