#pragma once

#include <cstdint>
#include <map>
#include <string>

// "--name value" pairs of a stress program's command line; each scenario
// prints its seed so that a failing run can be replayed with --seed.
class Options {
public:
    Options(int argc, wchar_t** argv);

    std::uint64_t Number(const std::wstring& name, std::uint64_t fallback) const;

private:
    std::map<std::wstring, std::wstring> values_;
};
