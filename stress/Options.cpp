/*
 * Stores the command line's pairs in a map and reads numbers from it, with a fallback for absent
 * names.
 */
#include "Options.h"

#include <stdexcept>

Options::Options(int argc, wchar_t** argv)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::wstring name = argv[i];
        if (!name.starts_with(L"--")) {
            throw std::invalid_argument("options are --name value pairs");
        }
        // A name given twice keeps its last value.
        values_[name.substr(2)] = argv[i + 1];
    }
}

std::uint64_t Options::Number(const std::wstring& name, std::uint64_t fallback) const
{
    const auto found = values_.find(name);
    return found == values_.end() ? fallback : std::stoull(found->second);
}
