/*
 * Checks the icon group, manifest and version block linked into the running test executable.
 * ResourceBytes hands out raw resource bytes, DescribeIconImage reduces one icon image to
 * ImageFacts, and ActivationContext lets Windows parse the manifest. The tests hold what the
 * resources claim against what the images contain and against what the system's own lookup, loader
 * and version calls make of them. A missing icon group, manifest or version block ends its test at
 * an ASSERT, before anything is read from it.
 */
#include "Resource.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// This test program links the monitor's resource object, so its own image
// carries exactly what Vigilo.exe carries.

namespace {

// Null asks for the executable that started the process. The call adds no reference, so the handle
// must not be freed.
HMODULE Module()
{
    return GetModuleHandleW(nullptr);
}

// Returns a view straight into the mapped module, so nothing is copied or freed and the bytes are
// read-only. A missing resource gives an empty view, which callers must check before reading a
// structure from it.
std::string_view ResourceBytes(LPCWSTR name, LPCWSTR type)
{
    HRSRC info = FindResourceW(Module(), name, type);
    if (!info) {
        return {};
    }
    const void* data = LockResource(LoadResource(Module(), info));
    return {static_cast<const char*>(data), SizeofResource(Module(), info)};
}

// The icon group's on-disk layout (GRPICONDIR), which windows.h does not declare.
#pragma pack(push, 2)
struct GroupIconHeader {
    WORD reserved;
    WORD type;
    // This many GroupIconEntry records follow at once, the first at offset 6.
    WORD count;
};
struct GroupIconEntry {
    BYTE width;  // 0 means 256
    BYTE height;
    BYTE colorCount;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytesInRes;
    // Resource id of the RT_ICON image this entry describes; an .ico file has a four-byte file
    // offset here instead.
    WORD id;
};
#pragma pack(pop)
// With default packing the DWORD would round the size up to 16, and each further entry would be
// read 2 bytes later than it should be.
static_assert(sizeof(GroupIconEntry) == 14);

// The zeros stay when an image is too short to describe. They match no expected size, so the tests
// fail instead of passing on unread data.
struct ImageFacts {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    // For a PNG this follows from the colour type; for a DIB at least one alpha byte must be
    // non-zero.
    bool usesAlpha = false;
};

// PNG stores numbers with the high byte first: 00 00 01 00 gives 256. Going through unsigned char
// keeps bytes from 0x80 up from being sign-extended.
std::uint32_t BigEndian32(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

// Reads an RT_ICON image: a PNG file or a DIB whose height counts the AND mask too.
ImageFacts DescribeIconImage(std::string_view image)
{
    ImageFacts facts;
    static constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";
    // 33 bytes are the 8-byte signature plus the whole IHDR chunk: length 4, type 4, data 13, CRC
    // 4. This makes the fixed offsets below readable.
    if (image.size() >= 33 && image.substr(0, 8) == std::string_view(kPngSignature, 8)) {
        // The IHDR data starts after the signature, the chunk length and the chunk type: 8 + 4 + 4
        // = 16.
        const char* ihdr = image.data() + 16;
        facts.width = static_cast<int>(BigEndian32(ihdr));
        facts.height = static_cast<int>(BigEndian32(ihdr + 4));
        const int bitDepth = static_cast<unsigned char>(ihdr[8]);
        const int colourType = static_cast<unsigned char>(ihdr[9]);
        // RGBA at 8 bits a channel gives 32. Other colour types give 0 and so fail the 32-bit
        // check.
        facts.bitsPerPixel = colourType == 6 ? bitDepth * 4 : 0;  // 6: RGBA
        facts.usesAlpha = colourType == 6;
        return facts;
    }
    BITMAPINFOHEADER header;
    if (image.size() < sizeof header) {
        return facts;
    }
    // Copied because a view into the resource promises no alignment for the header.
    std::memcpy(&header, image.data(), sizeof header);
    facts.width = header.biWidth;
    // A 16 px icon stores 32 here, which gives 16.
    facts.height = header.biHeight / 2;
    facts.bitsPerPixel = header.biBitCount;
    const std::size_t pixels = static_cast<std::size_t>(facts.width) * facts.height;
    // The size check keeps the alpha loop inside the image: for 16 px with a 40-byte header, 40 +
    // 256 * 4 = 1064 bytes. The offset uses biSize because a header may be longer than
    // BITMAPINFOHEADER. Rows of 4-byte pixels need no padding, so the pixels can be walked as one
    // run.
    if (header.biBitCount == 32 && header.biCompression == BI_RGB && image.size() >= header.biSize + pixels * 4) {
        // Windows ignores an alpha channel that is zero everywhere.
        for (std::size_t i = 0; i < pixels && !facts.usesAlpha; ++i) {
            // Pixels are stored blue, green, red, alpha, hence the offset of 3. One non-zero value
            // settles it and ends the loop.
            facts.usesAlpha = image[header.biSize + i * 4 + 3] != 0;
        }
    }
    return facts;
}

struct IconSize {
    int side;
    // Shown through SCOPED_TRACE when a check for this size fails.
    const char* why;
};

// The notification area sizes are 16 px times the scale, for example 16 * 1.75 = 28. The length of
// this table is also the exact image count the group must have, so an image added to the icon
// needs a row here.
const IconSize kIconSizes[] = {
    {16, "notification area and small window icon"},
    {20, "notification area at 125 %"},
    {24, "notification area at 150 %"},
    {28, "notification area at 175 %"},
    {32, "large icon at 96 DPI, Alt+Tab; notification area at 200 %"},
    {36, "notification area at 225 %"},
    {40, "notification area at 250 %"},
    {48, "Explorer's medium icons"},
    {256, "Explorer's extra large icons and high DPI"},
};

// Searches the group for each expected size, then follows the entry's id to the image and checks
// that too. As the counts are equal and the sizes in the table differ, finding each one also rules
// out duplicates and extra sizes.
TEST(MonitorResources, IconGroupHoldsEverySizeAt32Bits)
{
    const std::string_view group = ResourceBytes(MAKEINTRESOURCEW(IDI_MAIN), RT_GROUP_ICON);
    ASSERT_GE(group.size(), sizeof(GroupIconHeader)) << "no icon group with id IDI_MAIN";
    GroupIconHeader header;
    std::memcpy(&header, group.data(), sizeof header);
    EXPECT_EQ(header.type, 1) << "1 marks an icon, 2 a cursor";
    ASSERT_EQ(header.count, std::size(kIconSizes));
    // The group must end exactly after its last entry: 6 + 9 * 14 = 132 bytes. This keeps the
    // copies in the loop within bounds.
    ASSERT_EQ(group.size(), sizeof header + header.count * sizeof(GroupIconEntry));

    for (const IconSize& size : kIconSizes) {
        SCOPED_TRACE(size.why);
        bool found = false;
        for (WORD i = 0; i < header.count; ++i) {
            GroupIconEntry entry;
            std::memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
            const int width = entry.width ? entry.width : 256;
            if (width != size.side) {
                continue;
            }
            found = true;
            // Compares the raw bytes, so a 256 px entry passes with 0 in both.
            EXPECT_EQ(entry.height, entry.width);
            EXPECT_EQ(entry.bitCount, 32);
            const std::string_view image = ResourceBytes(MAKEINTRESOURCEW(entry.id), RT_ICON);
            EXPECT_EQ(image.size(), entry.bytesInRes) << "the group must describe the image it names";
            const ImageFacts facts = DescribeIconImage(image);
            EXPECT_EQ(facts.width, size.side);
            EXPECT_EQ(facts.height, size.side);
            EXPECT_EQ(facts.bitsPerPixel, 32);
            EXPECT_TRUE(facts.usesAlpha);
        }
        EXPECT_TRUE(found) << size.side << " px image missing";
    }
}

// Tests each size twice: first which image the system picks from the group, then the icon it
// really loads.
TEST(MonitorResources, IconLoadsAtSmallAndLargeSize)
{
    std::string_view group = ResourceBytes(MAKEINTRESOURCEW(IDI_MAIN), RT_GROUP_ICON);
    ASSERT_FALSE(group.empty());
    // The lookup takes a pointer to non-const bytes, while the resource itself is mapped
    // read-only.
    std::vector<BYTE> groupCopy(group.begin(), group.end());

    // The notification area's size at 100 % to 250 %.
    for (const int side : {16, 20, 24, 28, 32, 36, 40}) {
        SCOPED_TRACE(side);
        // The system's own choice for this size must be an image made for it:
        // it scales the closest smaller one up.
        const int id = LookupIconIdFromDirectoryEx(groupCopy.data(), TRUE, side, side, LR_DEFAULTCOLOR);
        const ImageFacts chosen = DescribeIconImage(ResourceBytes(MAKEINTRESOURCEW(id), RT_ICON));
        // The picked image's own width is what shows that no scaling is needed. The loaded icon
        // below has the requested size even when it was stretched from another image.
        EXPECT_EQ(chosen.width, side);

        // Loaded without LR_SHARED, so the test owns the icon and has to destroy it.
        auto icon = static_cast<HICON>(LoadImageW(Module(), MAKEINTRESOURCEW(IDI_MAIN), IMAGE_ICON, side, side, 0));
        ASSERT_NE(icon, nullptr) << GetLastError();
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP bitmap{};
        EXPECT_NE(GetObjectW(info.hbmColor, sizeof bitmap, &bitmap), 0);
        EXPECT_EQ(bitmap.bmWidth, side);
        EXPECT_EQ(bitmap.bmHeight, side);
        // GetIconInfo creates both bitmaps for the caller. They are separate from the icon, and
        // DestroyIcon does not free them.
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
    // The window class and the tray icon load it this way.
    EXPECT_NE(LoadIconW(Module(), MAKEINTRESOURCEW(IDI_MAIN)), nullptr);
}

struct BoundAssembly {
    std::wstring identity;   // name,attribute="value",...
    std::wstring directory;  // under WinSxS; empty for the program itself
};

// Wraps an activation context made by the system's own manifest reader.
class ActivationContext {
public:
    // Builds the context from the module's embedded manifest. The constructor does not report
    // failure, so callers must compare Get() with INVALID_HANDLE_VALUE before using the context.
    explicit ActivationContext(HMODULE module)
    {
        wchar_t path[MAX_PATH];
        GetModuleFileNameW(module, path, MAX_PATH);
        ACTCTXW request{};
        request.cbSize = sizeof request;
        // The flags tell the system which optional fields of the request to read; without them
        // hModule and lpResourceName would be ignored.
        request.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
        request.hModule = module;
        request.lpSource = path;
        request.lpResourceName = CREATEPROCESS_MANIFEST_RESOURCE_ID;
        handle_ = CreateActCtxW(&request);
    }
    ~ActivationContext()
    {
        // CreateActCtxW reports failure with this value, not with null.
        if (handle_ != INVALID_HANDLE_VALUE) {
            ReleaseActCtx(handle_);
        }
    }
    // A copy would release the same reference a second time.
    ActivationContext(const ActivationContext&) = delete;
    ActivationContext& operator=(const ActivationContext&) = delete;

    // The handle stays owned by this object and must not be released by the caller.
    HANDLE Get() const noexcept { return handle_; }

    // A failed query, which includes a value too long for the buffer, returns a text that equals
    // no expected value, so the comparison fails with a readable message.
    std::wstring Setting(const wchar_t* nameSpace, const wchar_t* name) const
    {
        wchar_t value[256] = {};
        SIZE_T written = 0;
        if (!QueryActCtxSettingsW(0, handle_, nameSpace, name, value, std::size(value), &written)) {
            return L"(not set)";
        }
        return value;
    }

    // Returns an empty list when the summary cannot be read, and leaves out an assembly whose
    // details cannot be read.
    std::vector<BoundAssembly> Assemblies() const
    {
        std::vector<BoundAssembly> result;
        // The summary is followed by its strings: ask for the size first.
        SIZE_T needed = 0;
        // This call is expected to fail for lack of a buffer; only the size it reports matters. If
        // it reports none, needed stays 0 and the check below returns.
        QueryActCtxW(0, handle_, nullptr, ActivationContextDetailedInformation, nullptr, 0, &needed);
        std::vector<char> summary(needed);
        if (needed < sizeof(ACTIVATION_CONTEXT_DETAILED_INFORMATION)
            || !QueryActCtxW(0, handle_, nullptr, ActivationContextDetailedInformation, summary.data(),
                             summary.size(), nullptr)) {
            return result;
        }
        const DWORD count = reinterpret_cast<const ACTIVATION_CONTEXT_DETAILED_INFORMATION*>(summary.data())->ulAssemblyCount;
        // Index 1 is the program's own assembly; its dependencies follow.
        for (DWORD index = 1; index <= count; ++index) {
            // Reset so that the size of the previous assembly cannot stand in for a failed query.
            needed = 0;
            // For this class of information the third argument points to the assembly's index.
            QueryActCtxW(0, handle_, &index, AssemblyDetailedInformationInActivationContext, nullptr, 0, &needed);
            std::vector<char> buffer(needed);
            if (needed < sizeof(ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION)
                || !QueryActCtxW(0, handle_, &index, AssemblyDetailedInformationInActivationContext, buffer.data(),
                                 buffer.size(), nullptr)) {
                continue;
            }
            const auto* info = reinterpret_cast<const ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION*>(buffer.data());
            BoundAssembly assembly;
            if (info->lpAssemblyEncodedAssemblyIdentity) {
                // The pointers lead into buffer, which ends with this pass of the loop, so the
                // text has to be copied.
                assembly.identity = info->lpAssemblyEncodedAssemblyIdentity;
            }
            if (info->lpAssemblyDirectoryName) {
                assembly.directory = info->lpAssemblyDirectoryName;
            }
            result.push_back(std::move(assembly));
        }
        return result;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// The raw text is only checked for presence. Everything else is asked of the parsed context, so a
// manifest that Windows rejects fails here even if its text looks right.
TEST(MonitorResources, ManifestAsReadByTheSystem)
{
    const std::string_view text = ResourceBytes(CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST);
    ASSERT_FALSE(text.empty()) << "no manifest with id 1";

    ActivationContext context(Module());
    ASSERT_NE(context.Get(), INVALID_HANDLE_VALUE) << "manifest rejected, error " << GetLastError();

    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION runLevel{};
    ASSERT_TRUE(QueryActCtxW(0, context.Get(), nullptr, RunlevelInformationInActivationContext, &runLevel,
                             sizeof runLevel, nullptr));
    EXPECT_EQ(runLevel.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER) << "no elevation prompt at start";
    EXPECT_EQ(runLevel.UiAccess, 0u);

    struct SettingCase {
        const wchar_t* nameSpace;
        const wchar_t* name;
        const wchar_t* value;
        const char* why;
    };
    // Systems that know dpiAwareness prefer it to dpiAware, and take the first entry of its list
    // that they recognise.
    const SettingCase settings[] = {
        {L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness", L"PerMonitorV2,PerMonitor",
         "Windows 10 1607 and later"},
        {L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware", L"true/pm",
         "Windows 8.1 and older Windows 10"},
    };
    for (const SettingCase& s : settings) {
        EXPECT_EQ(context.Setting(s.nameSpace, s.name), s.value) << s.why;
    }

    // Visual styles: the context binds version 6 of the common controls, and
    // comctl32.dll loaded under it comes from that assembly.
    const std::vector<BoundAssembly> assemblies = context.Assemblies();
    const BoundAssembly* controls = nullptr;
    for (const BoundAssembly& a : assemblies) {
        // The comma ends the name, so an assembly whose name merely begins the same way does not
        // match.
        if (a.identity.starts_with(L"Microsoft.Windows.Common-Controls,")) {
            controls = &a;
        }
    }
    ASSERT_NE(controls, nullptr) << "no common-controls dependency among " << assemblies.size() << " assemblies";
    // The opening quote ties the 6 to the start of the number: 6.0 matches, 16.0 does not.
    EXPECT_NE(controls->identity.find(L"version=\"6."), std::wstring::npos)
        << testing::PrintToString(controls->identity);
    EXPECT_NE(controls->identity.find(L"publicKeyToken=\"6595b64144ccf1df\""), std::wstring::npos);
    // An empty directory would be found in any path, and the last check of this test would then
    // prove nothing.
    ASSERT_FALSE(controls->directory.empty());

    ULONG_PTR cookie = 0;
    // Activation applies to the calling thread, and the cookie is needed to undo it.
    ASSERT_TRUE(ActivateActCtx(context.Get(), &cookie));
    HMODULE library = LoadLibraryW(L"comctl32.dll");
    // Undone before the next ASSERT, so that a failed load cannot leave the context active for
    // later tests.
    DeactivateActCtx(0, cookie);
    ASSERT_NE(library, nullptr);
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(library, path, MAX_PATH);
    FreeLibrary(library);
    EXPECT_NE(std::wstring(path).find(controls->directory), std::wstring::npos) << testing::PrintToString(std::wstring(path));
}

// Reads the version block from the executable's file. The pointers VerQueryValueW returns lead
// into block, so they are not freed and block must outlive them.
TEST(MonitorResources, VersionInformationInJapanese)
{
    wchar_t path[MAX_PATH];
    ASSERT_NE(GetModuleFileNameW(Module(), path, MAX_PATH), 0u);
    const DWORD size = GetFileVersionInfoSizeW(path, nullptr);
    ASSERT_NE(size, 0u) << "no version resource";
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // The number is the release's (the release test holds it against the
    // zip's name); here its fixed and text forms must agree.
    EXPECT_EQ(LOWORD(fixed->dwFileVersionLS), 0) << "the fourth part is not used";
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    // Each DWORD packs two parts, the high word first. For example 0x00010002 and 0x00030000 give
    // 1.2.3, and the file version text is then 1.2.3.0.
    const std::wstring version = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"."
        + std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." + std::to_wstring(HIWORD(fixed->dwFileVersionLS));
    const std::wstring fileVersion = version + L".0";

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                               &length));
    // One pair of language and code page, 4 bytes; a second translation would fail here.
    ASSERT_EQ(length, 2 * sizeof(WORD));
    EXPECT_EQ(translation[0], 0x0411) << "Japanese";
    EXPECT_EQ(translation[1], 1200) << "UTF-16";

    struct StringCase {
        const wchar_t* key;
        const wchar_t* value;  // null: any text but an empty one
    };
    // The table keeps pointers into fileVersion and version, so neither string may change while it
    // is in use.
    const StringCase strings[] = {
        {L"FileDescription", L"プロセス起動終了監視"},
        {L"InternalName", L"Vigilo"},
        {L"OriginalFilename", L"Vigilo.exe"},
        {L"ProductName", L"Vigilo"},
        {L"FileVersion", fileVersion.c_str()},
        {L"ProductVersion", version.c_str()},
        {L"CompanyName", nullptr},
        {L"LegalCopyright", nullptr},
    };
    for (const StringCase& s : strings) {
        // The block is named after the translation in hex: language 0411, then code page 1200 as
        // 04B0.
        const std::wstring query = std::wstring(L"\\StringFileInfo\\041104B0\\") + s.key;
        wchar_t* value = nullptr;
        length = 0;
        const bool found = VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length);
        // Must stop the test, since value is still null when the key is missing.
        ASSERT_TRUE(found) << "missing: " << testing::PrintToString(std::wstring(s.key));
        if (s.value) {
            EXPECT_EQ(std::wstring(value), s.value) << testing::PrintToString(std::wstring(s.key));
        } else {
            EXPECT_GT(std::wcslen(value), 0u) << testing::PrintToString(std::wstring(s.key));
        }
    }
}

}  // namespace
