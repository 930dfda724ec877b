// The launchers quorvel-brand on Linux branded (brand_launchers_on_linux_and_windows writes them)
// as the system reads them, against the pair the resource compiler built with the same values.

#include <gtest/gtest.h>

#include <windows.h>

#include <imagehlp.h>
#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Holds two subfolders with equal file names: "linux" for the launchers under test and "built" for
// the reference pair. The unbranded originals in the next folder show what branding had to change
// and what it had to leave alone.
const std::wstring brandDir = QV_TEST_BRAND_DIR;
const std::wstring unbrandedDir = QV_TEST_BINARY_DIR L"\\bin";

struct Pair {
    const wchar_t* file;
};
const Pair launchers[] = {{L"quorvel-launcher.exe"}, {L"quorvel-launcherw.exe"}};

std::wstring branded(const Pair& p) {
    return brandDir + L"\\linux\\" + p.file;
}

// The pair the resource compiler built with the same values, under the usual names.
std::wstring built(const Pair& p) {
    return brandDir + L"\\built\\" + p.file;
}

// Asks for the size first, then reads the whole block. Values queried later point into this
// vector, so it has to outlive them; the two helpers below therefore return copies.
std::vector<BYTE> versionBlock(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    EXPECT_NE(0u, size) << "no version block, error " << GetLastError();
    std::vector<BYTE> block(size);
    EXPECT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
    return block;
}

std::wstring stringValue(const std::vector<BYTE>& block, const std::wstring& name) {
    void* value = nullptr;
    UINT length = 0;
    // The string table is addressed by its language and code page key, so strings stored under
    // another key come back as "(missing)".
    const std::wstring query = L"\\StringFileInfo\\040904b0\\" + name;
    if (!VerQueryValueW(block.data(), query.c_str(), &value, &length)) {
        return L"(missing)";
    }
    // Copies up to the terminating null, which is why the reported length is not needed.
    return std::wstring(static_cast<const wchar_t*>(value));
}

// For the queries used here the length counts bytes, so the value can be compared byte by byte. An
// absent value gives an empty vector.
std::vector<BYTE> binaryValue(const std::vector<BYTE>& block, const wchar_t* query) {
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), query, &value, &length)) {
        return {};
    }
    const BYTE* bytes = static_cast<const BYTE*>(value);
    return std::vector<BYTE>(bytes, bytes + length);
}

TEST(BrandedLauncher, versionBlockReadsBackAsTheBuiltOnes) {
    for (const Pair& p : launchers) {
        const std::vector<BYTE> mine = versionBlock(branded(p));
        const std::vector<BYTE> theirs = versionBlock(built(p));
        EXPECT_EQ(binaryValue(theirs, L"\\"), binaryValue(mine, L"\\")) << "fixed file information";
        EXPECT_EQ(binaryValue(theirs, L"\\VarFileInfo\\Translation"),
                  binaryValue(mine, L"\\VarFileInfo\\Translation"));
        for (const wchar_t* name :
             {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName",
              L"LegalCopyright", L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
            EXPECT_EQ(stringValue(theirs, name), stringValue(mine, name)) << p.file;
        }
        // The values themselves, non-ASCII included, so that a garbling shared by both fails.
        EXPECT_EQ(L"Hello \u03a9mega", stringValue(mine, L"ProductName"));
        EXPECT_EQ(L"Hello \u03a9mega", stringValue(mine, L"FileDescription"));
        EXPECT_EQ(L"\u00a9 Example", stringValue(mine, L"LegalCopyright"));
        EXPECT_EQ(L"2.3.1.0", stringValue(mine, L"FileVersion"));
        EXPECT_EQ(L"Hello", stringValue(mine, L"InternalName"));
        const std::vector<BYTE> fixed = binaryValue(mine, L"\\");
        // The cast below is valid only if the block really holds a whole VS_FIXEDFILEINFO.
        ASSERT_EQ(sizeof(VS_FIXEDFILEINFO), fixed.size());
        const auto* info = reinterpret_cast<const VS_FIXEDFILEINFO*>(fixed.data());
        EXPECT_EQ(0x00020003u, info->dwFileVersionMS);
        // The lower half of the version in the same packing: 0x00010000 is 1.0.
        EXPECT_EQ(0x00010000u, info->dwProductVersionLS);
    }
}

// These deleters let unique_ptr own Windows handles, each with the release call its kind requires,
// so that a failed assertion that leaves a test early leaks nothing.
struct ModuleCloser {
    void operator()(HMODULE m) const { FreeLibrary(m); }
};
using Module = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleCloser>;
struct IconDestroyer {
    void operator()(HICON i) const { DestroyIcon(i); }
};
using Icon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDestroyer>;
struct ObjectDeleter {
    void operator()(HBITMAP b) const { DeleteObject(b); }
};
using Bitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, ObjectDeleter>;

Module dataFile(const std::wstring& path) {
    // Maps the launcher for its resources only: none of its code runs and its imports are not
    // loaded.
    Module m(LoadLibraryExW(path.c_str(), nullptr,
                            LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    EXPECT_TRUE(m) << "error " << GetLastError();
    return m;
}

// The icon's colour pixels at `size`, as 32-bit rows; empty when none loads at that size.
std::vector<DWORD> iconPixels(HMODULE module, int size) {
    const Icon icon(static_cast<HICON>(
        LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_DEFAULTCOLOR)));
    if (!icon) {
        return {};
    }
    ICONINFO info{};
    if (!GetIconInfo(icon.get(), &info)) {
        return {};
    }
    // GetIconInfo creates both bitmaps for the caller, so the mask needs an owner too, although
    // only the colours are read.
    const Bitmap color(info.hbmColor);
    const Bitmap mask(info.hbmMask);
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(bmi.bmiHeader);
    bmi.bmiHeader.biWidth = size;
    // A negative height asks for rows from the top down; a positive one would give them bottom
    // first.
    bmi.bmiHeader.biHeight = -size;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    // At 32 bits a pixel the rows need no padding, so size * size elements hold the image exactly:
    // 256 for a 16-pixel icon.
    std::vector<DWORD> pixels(static_cast<std::size_t>(size) * size);
    HDC dc = GetDC(nullptr);
    const int rows = GetDIBits(dc, color.get(), 0, size, pixels.data(), &bmi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    BITMAP bm{};
    GetObjectW(color.get(), sizeof(bm), &bm);
    // bm starts zeroed, so an icon without a colour bitmap fails the size test too and yields an
    // empty result instead of blank pixels.
    if (rows != size || bm.bmWidth != size || bm.bmHeight != size) {
        return {};
    }
    return pixels;
}

TEST(BrandedLauncher, iconImagesAreTheIconFilesAtEverySize) {
    for (const Pair& p : launchers) {
        const Module mine = dataFile(branded(p));
        const Module theirs = dataFile(built(p));
        const Module unbranded = dataFile(unbrandedDir + L"\\" + p.file);
        ASSERT_TRUE(mine && theirs && unbranded);
        for (const int size : {16, 32, 48, 256}) {
            const std::vector<DWORD> pixels = iconPixels(mine.get(), size);
            // Has to come before the comparisons, since two icons that both failed to load would
            // compare as equal.
            ASSERT_FALSE(pixels.empty()) << p.file << " at " << size;
            EXPECT_EQ(iconPixels(theirs.get(), size), pixels) << p.file << " at " << size;
            // Shows that the icon was really replaced, which equality with the built launcher
            // alone would not.
            EXPECT_NE(iconPixels(unbranded.get(), size), pixels) << p.file << " at " << size;
        }
        // Index -1 asks for the number of icons in the file instead of extracting one.
        EXPECT_EQ(1u, ExtractIconExW(branded(p).c_str(), -1, nullptr, nullptr, 0));
        HICON large = nullptr;
        HICON small = nullptr;
        // The result counts large and small icons separately, so one icon extracted in both sizes
        // gives 2. Both handles then belong to the caller.
        EXPECT_EQ(2u, ExtractIconExW(branded(p).c_str(), 0, &large, &small, 1));
        const Icon largeIcon(large);
        const Icon smallIcon(small);
        EXPECT_TRUE(largeIcon && smallIcon);
    }
}

TEST(BrandedLauncher, checksumIsTheSystemsAndTheManifestStays) {
    for (const Pair& p : launchers) {
        DWORD inHeader = 0;
        DWORD computed = 0;
        std::wstring path = branded(p);
        ASSERT_EQ(static_cast<DWORD>(CHECKSUM_SUCCESS),
                  MapFileAndCheckSumW(path.data(), &inHeader, &computed));
        // The system computes its sum from the file's present contents, so an edit made without
        // updating the header field shows up here.
        EXPECT_EQ(computed, inHeader) << p.file;
        // A header field of zero means that no checksum was set.
        EXPECT_NE(0u, inHeader);

        const Module mine = dataFile(path);
        const Module unbranded = dataFile(unbrandedDir + L"\\" + p.file);
        const auto manifest = [](HMODULE m) {
            // Resource type 24 is RT_MANIFEST, and 1 is the id an executable's own manifest goes
            // by.
            HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
            const char* text = static_cast<const char*>(LockResource(LoadResource(m, r)));
            // The length comes from the resource itself, as its text need not end in a null. A
            // manifest that is not found gives an empty string.
            return r == nullptr ? std::string() : std::string(text, SizeofResource(m, r));
        };
        // Without this check, a manifest missing from both files would pass the comparison below.
        EXPECT_FALSE(manifest(mine.get()).empty());
        EXPECT_EQ(manifest(unbranded.get()), manifest(mine.get()));
    }
}

} // namespace
