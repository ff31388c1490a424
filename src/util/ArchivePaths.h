// Path rules shared by both ways of unpacking (util/Archive.h): what an item may name and
// where the items land. Results, not exceptions.
#pragma once

#include <string>
#include <string_view>

// Whether any '/'-separated part of path is "..".
bool HasDotDot(std::string_view path);
// A symbolic link item's target that may be written: relative, not empty, without "..". A
// lexical check of a target with ".." cannot know what the links before it in the archive
// point to ("a -> ." then "b -> a/.."), so targets stay plain and relative.
bool IsSafeLinkTarget(std::string_view target);
// The destination as an absolute path without links, created when missing; "/" becomes ""
// so that joining with "/" + item path works.
bool ResolveDestination(std::u16string_view destinationDirectory, std::string& resolved);
