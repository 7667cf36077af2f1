/*
 * Looks a feature's word up in the comma-separated list of ZANDREL_TAKEN_AWAY and answers with the
 * reason to skip.
 */
#include "TakenAway.h"

#include <cstdlib>
#include <sstream>

namespace testdir {

const char* FeatureWord(Feature feature)
{
    return feature == Feature::kProc ? "proc" : "attributes";
}

std::string TakenAway(Feature feature)
{
    const char* list = std::getenv("ZANDREL_TAKEN_AWAY");
    std::stringstream words(list ? list : "");
    // An unset variable gives no words. Words must match whole: "proc, attributes" takes away only
    // kProc, as the second keeps its space.
    for (std::string word; std::getline(words, word, ',');)
        if (word == FeatureWord(feature))
            return feature == Feature::kProc
                       ? "this run has no /proc/self/fd, where a node is reopened through its descriptor"
                       : "this run keeps no extended attributes, as a file system without them";
    return "";
}

}  // namespace testdir
