#pragma once

#include <cstddef>
#include <string_view>

// The sizes and offsets a shortcut file declares for its header, its item
// list and its link information, checked against the file before the
// shell's loader is given it. A loader that trusts them reads and allocates
// whatever they claim: Wine's takes seconds and gigabytes for a link
// information of 2 GB, and reads past its buffer for a volume record that
// claims more than the link information holds, which ends the process. A
// damaged file in a Startup folder must cost neither.

// How much of a file the check reads: a shortcut's header, item list (at
// most 64 KB) and link information (a few hundred bytes) never come near it.
constexpr std::size_t kShellLinkReadLimit = 1 << 20;

// file: the file's bytes, or its first kShellLinkReadLimit bytes. False when
// it is shorter than the header, or a declared part runs past the end of
// what holds it: the item list or the link information past the bytes
// given, an item past the list, the volume record past the link
// information. A file that passes may still be no shortcut.
bool ShellLinkLayoutFits(std::string_view file);
