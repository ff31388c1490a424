// Path rules shared by both ways of unpacking (archive/Archive.h): what an item may name and
// where the items land. Results, never exceptions.
#pragma once

#include <string>
#include <string_view>

// Items nested deeper than this many parts (folders and the item's own name) are refused. Real
// archives nest a dozen deep at most; unpacking opens folders level by level (libarchive's
// link checks among them), and hundreds of levels would use up the process's descriptors.
inline constexpr size_t kMaxItemDepth = 128;

// Whether any '/'-separated part of path is "..".
bool HasDotDot(std::string_view path);
// The number of '/'-separated parts of path that are not empty.
size_t PathDepth(std::string_view path);
// A symbolic link item's target that may be written: relative, not empty, without "..". A
// lexical check of a target with ".." cannot know what the links before it in the archive
// point to ("a -> ." then "b -> a/.."), so targets stay plain and relative.
bool IsSafeLinkTarget(std::string_view target);
// The destination as an absolute path without links, created when missing; "/" becomes ""
// so that joining with "/" + item path works.
bool ResolveDestination(std::u16string_view destinationDirectory, std::string& resolved);
