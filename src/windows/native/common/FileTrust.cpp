/*
 * Tells whether accounts other than the current user and a few system ones could change a file,
 * judged from its owner and access list. An empty result means no objection; otherwise it is a
 * phrase to follow the file's name, such as "has no owner". problemOfOpen() reads the security of
 * an open handle and the user's SID from the process token, then passes both to problem(), which
 * checks the owner first and the access list after it. The first objection found ends the check.
 */
#include "FileTrust.h"

#include "ErrorHandling.h"
#include "LastError.h"
#include "OwnedHandle.h"

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

namespace FileTrust {

namespace {

// Frees what the SID conversions and GetSecurityInfo() allocate, which must go back through
// LocalFree.
struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
};
using LocalMemory = std::unique_ptr<void, LocalFreer>;

// Rights that change a file's content, remove or rename it, or change who may do so.
const ACCESS_MASK writeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE |
                                WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL |
                                MAXIMUM_ALLOWED;

const wchar_t trustedInstaller[] =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

tstring sidText(PSID sid) {
    wchar_t* text = nullptr;
    // The text serves messages only, so a failed conversion yields a substitute phrase, not an
    // error.
    if (!ConvertSidToStringSidW(sid, &text)) {
        return L"an unknown account";
    }
    const LocalMemory owned(text);
    return text;
}

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
    return IsWellKnownSid(sid, type) != FALSE;
}

bool isTrustedInstaller(PSID sid) {
    PSID known = nullptr;
    // A failed conversion counts as no match, so the account is then reported, not accepted.
    if (!ConvertStringSidToSidW(trustedInstaller, &known)) {
        return false;
    }
    const LocalMemory owned(known);
    return EqualSid(sid, known) != FALSE;
}

// OWNER RIGHTS stands for the owner, which must be trusted already.
bool isTrusted(PSID sid, PSID user) {
    return EqualSid(sid, user) || isWellKnown(sid, WinLocalSystemSid) ||
           isWellKnown(sid, WinBuiltinAdministratorsSid) || isTrustedInstaller(sid) ||
           isWellKnown(sid, WinCreatorOwnerRightsSid);
}

// The SID of an entry that grants rights, or null for an entry that does not grant any.
PSID grantee(const ACE_HEADER* header, ACCESS_MASK& mask, bool& unknown) {
    // There are three outcomes: a SID with its mask, null with unknown set for an entry that
    // grants rights in a form not read here, and plain null for an entry to skip.
    unknown = false;
    switch (header->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    // A callback entry starts with the same layout. Its condition is not evaluated: the rights
    // count as granted.
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
        const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
        mask = ace->Mask;
        // The SID begins in this field and runs on past the structure. The pointer leads into the
        // access list and is valid only as long as that is.
        return const_cast<DWORD*>(&ace->SidStart);
    }
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
        unknown = true;
        return nullptr;
    // Deny entries end here too. They are not subtracted from later grants, so an account both
    // denied and allowed to write is still reported.
    default:
        return nullptr;
    }
}

tstring daclProblem(PACL dacl, PSID user) {
    // A null list grants everyone everything, whereas an empty one grants nothing and passes the
    // loop below without objection.
    if (dacl == nullptr) {
        return L"has no access list: everyone may change it";
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) {
            return L"has an access list that cannot be read";
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // Such an entry only passes rights on to children and does not apply to this object.
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) {
            continue;
        }
        ACCESS_MASK mask = 0;
        bool unknown = false;
        const PSID sid = grantee(header, mask, unknown);
        if (unknown) {
            return L"has an access entry that grants rights to an object type";
        }
        // Read and execute, 0x1200A9, shares no bit with writeRights and passes for any account;
        // modify, 0x1301BF, shares 0x10006 (delete, append, write).
        if (sid != nullptr && (mask & writeRights) != 0 && !isTrusted(sid, user)) {
            return (tstrings::TextBuilder() << L"lets " << sidText(sid) << L" write or delete it")
                .str();
        }
    }
    return tstring();
}

} // namespace

tstring problem(PSECURITY_DESCRIPTOR security, PSID user) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(security, &owner, &defaulted) || owner == nullptr) {
        return L"has no owner";
    }
    // An owner can rewrite the access list whatever it says, so it is checked first. OWNER RIGHTS
    // passes isTrusted() but names no account, so it is refused as an owner.
    if (!isTrusted(owner, user) || isWellKnown(owner, WinCreatorOwnerRightsSid)) {
        return (tstrings::TextBuilder() << L"is owned by " << sidText(owner)).str();
    }
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(security, &present, &dacl, &defaulted)) {
        return L"has an access list that cannot be read";
    }
    // A descriptor without an access list is treated like one with a null list.
    return daclProblem(present ? dacl : nullptr, user);
}

namespace {

std::vector<unsigned char> tokenUser() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        throwLastError(GetLastError(), "OpenProcessToken() failed", apiAddress(OpenProcessToken),
                       QV_SOURCE_POS);
    }
    const OwnedHandle owned(token);
    DWORD size = 0;
    // This call is expected to fail; it only reports the size needed.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        throwLastError(GetLastError(), "GetTokenInformation() failed",
                       apiAddress(GetTokenInformation), QV_SOURCE_POS);
    }
    // The SID lies inside this buffer and TOKEN_USER points to it, so the buffer must outlive each
    // use of sidOf()'s result.
    return buffer;
}

PSID sidOf(std::vector<unsigned char>& tokenUserBuffer) {
    return reinterpret_cast<TOKEN_USER*>(tokenUserBuffer.data())->User.Sid;
}

} // namespace

tstring problemOfOpen(HANDLE handle) {
    PSECURITY_DESCRIPTOR security = nullptr;
    const DWORD error = GetSecurityInfo(handle, SE_FILE_OBJECT,
                                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, nullptr, nullptr, &security);
    // GetSecurityInfo() returns its error directly, not through GetLastError(). It becomes an
    // objection, while a failure to read the token below is thrown.
    if (error != ERROR_SUCCESS) {
        return (tstrings::TextBuilder()
                << L"has a security that cannot be read (error " << error << L")")
            .str();
    }
    const LocalMemory owned(security);
    std::vector<unsigned char> user = tokenUser();
    return problem(security, sidOf(user));
}

tstring userSidText() {
    std::vector<unsigned char> user = tokenUser();
    return sidText(sidOf(user));
}

} // namespace FileTrust
