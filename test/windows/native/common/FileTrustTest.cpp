/*
 * Checks how FileTrust judges who may own or change a file, and how CacheFiles applies that
 * judgement to files on disk. The first test feeds it security descriptors made from SDDL text,
 * with placeholders filled in for the current user and one service account, and compares the
 * problem text, which is empty for an acceptable file. The second makes a folder and a file, reads
 * them, then opens the file to everyone and expects the read to be refused.
 */
#include "FileTrust.h"

#include "CacheFiles.h"
#include "ErrorHandling.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using testing::HasSubstr;

// SDDL has no two-letter alias for this account, so the cases write {ti} and get the full SID put
// in.
const std::wstring trustedInstaller =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// The conversions from text to a descriptor or a SID allocate with LocalAlloc, so both results are
// released with LocalFree.
struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
};

// Each loop replaces until no placeholder is left; it ends because the inserted SIDs contain none.
// The lengths 6 and 4 are those of "{user}" and "{ti}".
std::wstring withUser(std::wstring sddl, const std::wstring& user) {
    for (std::size_t at; (at = sddl.find(L"{user}")) != std::wstring::npos;) {
        sddl.replace(at, 6, user);
    }
    for (std::size_t at; (at = sddl.find(L"{ti}")) != std::wstring::npos;) {
        sddl.replace(at, 4, trustedInstaller);
    }
    return sddl;
}

std::unique_ptr<void, LocalFreer> descriptor(const std::wstring& sddl) {
    PSECURITY_DESCRIPTOR made = nullptr;
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                     &made, nullptr))
        << sddl;
    return std::unique_ptr<void, LocalFreer>(made);
}

std::unique_ptr<void, LocalFreer> sid(const std::wstring& text) {
    PSID made = nullptr;
    EXPECT_TRUE(ConvertStringSidToSidW(text.c_str(), &made)) << text;
    return std::unique_ptr<void, LocalFreer>(made);
}

// The message of what `call` raises, or "(nothing raised)".
std::string raised(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        // The raw message is preferred where the error has one; other exceptions only offer
        // what().
        const auto* plain = dynamic_cast<const QvErrorBase*>(&e);
        return plain != nullptr ? plain->rawMessage() : e.what();
    }
    return "(nothing raised)";
}

// The decision on descriptors as Windows gives them: the default ones of a profile and of
// Program Files, and each way an entry can let someone else in.
TEST(FileTrustTest, OnlyTheUserAndTheSystemsAccountsMayOwnOrChangeIt) {
    const std::wstring user = FileTrust::userSidText();
    // Only entries that allow a change to the file itself count. An inherit-only entry (IO)
    // applies to children, and a deny entry grants nothing. "D:" with no entries lets nobody in,
    // while a descriptor without "D:" lets everyone in. WD means Everyone in the last field but
    // the right to rewrite the access list in the rights field. The mask 0x1200a9 is read and
    // execute; 0x1301bf adds writing and deleting.
    const struct {
        const wchar_t* sddl;
        const wchar_t* problem; // empty: trusted
    } cases[] = {
        {L"O:{user}D:(A;;FA;;;{user})", L""},
        {L"O:{user}D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;{user})", L""},
        {L"O:BAD:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)(A;;0x1200a9;;;WD)", L""},
        {L"O:{ti}D:(A;;FA;;;{ti})(A;;0x1200a9;;;BA)(A;;0x1200a9;;;BU)", L""},
        {L"O:SYD:(A;;FA;;;OW)", L""},
        {L"O:{user}D:", L""},
        {L"O:{user}D:(A;;FA;;;{user})(A;OICIIO;FA;;;WD)", L""},
        {L"O:{user}D:(D;;FA;;;WD)(A;;FA;;;{user})", L""},
        {L"O:{user}D:(A;;FA;;;{user})(A;;FA;;;WD)", L"lets S-1-1-0 write or delete it"},
        {L"O:{user}D:(A;;0x1301bf;;;BU)", L"lets S-1-5-32-545 write or delete it"},
        {L"O:{user}D:(A;;GW;;;AU)", L"lets S-1-5-11 write or delete it"},
        {L"O:{user}D:(A;;GA;;;AU)", L"lets S-1-5-11 write or delete it"},
        {L"O:{user}D:(A;;0x4;;;BU)", L"lets S-1-5-32-545 write or delete it"},
        {L"O:{user}D:(A;;SD;;;WD)", L"lets S-1-1-0 write or delete it"},
        {L"O:{user}D:(A;;WD;;;WD)", L"lets S-1-1-0 write or delete it"},
        {L"O:{user}D:(A;;WO;;;WD)", L"lets S-1-1-0 write or delete it"},
        {L"O:{user}D:(A;;FA;;;S-1-5-21-1-2-3-1001)",
         L"lets S-1-5-21-1-2-3-1001 write or delete it"},
        {L"O:S-1-5-21-1-2-3-1001D:(A;;FA;;;{user})", L"is owned by S-1-5-21-1-2-3-1001"},
        {L"O:WDD:(A;;FA;;;{user})", L"is owned by S-1-1-0"},
        {L"O:{user}", L"has no access list: everyone may change it"},
    };
    for (const auto& c : cases) {
        const std::wstring sddl = withUser(c.sddl, user);
        SCOPED_TRACE(sddl);
        const auto security = descriptor(sddl);
        const auto userSid = sid(user);
        EXPECT_EQ(FileTrust::problem(security.get(), userSid.get()), std::wstring(c.problem));
    }
    // A present but null access list ("D:NO_ACCESS_CONTROL", which Wine's parser reads as empty).
    SECURITY_DESCRIPTOR open;
    ASSERT_TRUE(InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
    const auto userSid = sid(user);
    // The descriptor keeps the pointer and does not copy the SID, so userSid must live until the
    // check below.
    ASSERT_TRUE(SetSecurityDescriptorOwner(&open, userSid.get(), FALSE));
    // TRUE says that a list is present and the null pointer that it is null, which Windows treats
    // as full access for everyone.
    ASSERT_TRUE(SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
    EXPECT_EQ(FileTrust::problem(&open, userSid.get()),
              std::wstring(L"has no access list: everyone may change it"));
}

// Whatever Wine keeps of a file's security: the files and folders a cache makes are trusted, and
// one whose access list lets everyone write it is not.
TEST(FileTrustTest, RealFilesAreJudgedByTheirSecurity) {
    const testsupport::TempDir dir(L"trust");
    const std::wstring folder = dir / L"cache\\hello";
    CacheFiles::createFolders(folder);
    EXPECT_EQ(raised([&] { CacheFiles::requireOwnFolder(folder); }), "(nothing raised)");
    const std::wstring file = folder + L"\\app.jsa.rec";
    CacheFiles::writeNew(file, "record");
    EXPECT_EQ(raised([&] { CacheFiles::readOwn(file, 100); }), "(nothing raised)");
    EXPECT_EQ(CacheFiles::readOwn(file, 100), "record");
    // Each call must refuse the other kind of object, even though both were just accepted by the
    // call made for them.
    EXPECT_THAT(raised([&] { CacheFiles::readOwn(folder, 100); }), HasSubstr("is a folder"));
    EXPECT_THAT(raised([&] { CacheFiles::requireOwnFolder(file); }), HasSubstr("is not a folder"));

    const std::wstring open =
        withUser(L"O:{user}D:P(A;;FA;;;{user})(A;;FA;;;WD)", FileTrust::userSidText());
    const auto security = descriptor(open);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    // The list returned points into the descriptor, so the descriptor must stay alive until the
    // list has been applied to the file.
    ASSERT_TRUE(GetSecurityDescriptorDacl(security.get(), &present, &dacl, &defaulted));
    // The protected flag keeps entries inherited from the folder out, so the file ends up with
    // just the two entries given above.
    const DWORD set =
        SetNamedSecurityInfoW(const_cast<wchar_t*>(file.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, dacl, nullptr);
    // Where the list cannot be stored, the last check has nothing to judge. The checks before it
    // have already run by then.
    if (set != ERROR_SUCCESS) {
        GTEST_SKIP() << "the system keeps no access list of a file (error " << set << ")";
    }
    EXPECT_THAT(raised([&] { CacheFiles::readOwn(file, 100); }),
                HasSubstr("lets S-1-1-0 write or delete it"));
}

} // namespace
