#pragma once

#include <string_view>

// The sizes and offsets a shortcut file declares for its header, its item
// list and its link information, checked against the file before the
// shell's loader is given it. A loader that trusts them reads and allocates
// whatever they claim: Wine's takes seconds and gigabytes for a link
// information of 2 GB, and reads past its buffer for a volume record that
// claims more than the link information holds, which ends the process. A
// damaged file in a Startup folder must cost neither.

// False when the file is shorter than the header, or a declared part runs
// past the end of what holds it: the item list or the link information past
// the file, an item past the list, the volume record past the link
// information. A file that passes may still be no shortcut.
bool ShellLinkLayoutFits(std::string_view file);
