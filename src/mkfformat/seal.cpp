// Private fields are sealed, never stored in clear: XChaCha20-Poly1305 under
// a key derived from the process-wide library key, with the field's name as
// associated data so that a sealed value cannot be moved to another name.
// Beside each value a short tag of the sealing key is kept, so that counting
// and listing need no decryption; a field sealed under another key gives no
// value, but its row says it is there.
//
// The library key is a 32-bit number (the interface fixes that), so the
// sealing keeps private fields from casual reading, not from someone willing
// to try every key.
#include "mkfformat/mkffile.h"

#include <sodium.h>

#include <cstring>

namespace mkf {

namespace {

struct LibraryKey {
    bool started = false;
    bool set = false;
    std::int32_t (*source)() = nullptr; // asked at the first need while not set
    unsigned char seal[crypto_aead_xchacha20poly1305_ietf_KEYBYTES] {};
    unsigned char tag[16] {};
};

LibraryKey &libraryKey()
{
    static LibraryKey key;
    return key;
}

void derive(std::int32_t key);

// The key to seal, open or count with: the one set, else the source's; none
// while the sealing library cannot start.
const LibraryKey *keyInForce()
{
    if (!startSodium())
        return nullptr;
    LibraryKey &k = libraryKey();
    if (!k.set && k.source) {
        derive(k.source());
        k.set = true;
    }
    return &k;
}

// Frozen: changing any of these makes every sealed value unreadable.
constexpr char kKeyDomain[] = "dictkit mkfformat library key 1";
constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES + 1] = "MKFPRIVF";
constexpr std::uint64_t kSealSubkey = 1;
constexpr std::uint64_t kTagSubkey = 2;

void derive(std::int32_t key)
{
    LibraryKey &k = libraryKey();
    unsigned char number[4];
    for (int i = 0; i < 4; ++i)
        number[i] = static_cast<unsigned char>(std::uint32_t(key) >> (8 * i));
    unsigned char master[crypto_kdf_KEYBYTES];
    crypto_generichash(master, sizeof master, number, sizeof number,
                       reinterpret_cast<const unsigned char *>(kKeyDomain), sizeof kKeyDomain - 1);
    crypto_kdf_derive_from_key(k.seal, sizeof k.seal, kSealSubkey, kKdfContext, master);
    unsigned char tag[crypto_kdf_BYTES_MIN > 16 ? crypto_kdf_BYTES_MIN : 16];
    crypto_kdf_derive_from_key(tag, sizeof tag, kTagSubkey, kKdfContext, master);
    std::memcpy(k.tag, tag, sizeof k.tag);
    sodium_memzero(master, sizeof master);
}

std::string associatedData(std::string_view name)
{
    std::string ad = "mkf private field";
    ad.push_back('\0');
    ad.append(name);
    return ad;
}

} // namespace

bool startSodium()
{
    LibraryKey &k = libraryKey();
    if (!k.started) {
        if (sodium_init() < 0)
            return false;
        derive(0);
        k.started = true;
    }
    return true;
}

void setLibraryKey(std::int32_t key)
{
    derive(key);
    libraryKey().set = true;
}

void setLibraryKeySource(std::int32_t (*source)()) { libraryKey().source = source; }

bool libraryKeySet() { return libraryKey().set; }

std::string keyTag()
{
    const LibraryKey *k = keyInForce();
    return k ? std::string(reinterpret_cast<const char *>(k->tag), sizeof k->tag) : std::string();
}

std::string seal(std::string_view name, std::string_view value, std::string &nonce)
{
    const LibraryKey *k = keyInForce();
    if (!k) {
        nonce.clear();
        return {};
    }
    nonce.assign(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, '\0');
    randombytes_buf(nonce.data(), nonce.size());
    const std::string ad = associatedData(name);
    std::string sealed(value.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    unsigned long long length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        reinterpret_cast<unsigned char *>(sealed.data()), &length, reinterpret_cast<const unsigned char *>(value.data()),
        value.size(), reinterpret_cast<const unsigned char *>(ad.data()), ad.size(), nullptr,
        reinterpret_cast<const unsigned char *>(nonce.data()), k->seal);
    sealed.resize(std::size_t(length));
    return sealed;
}

bool unseal(std::string_view name, std::string_view nonce, std::string_view sealed, std::string &value)
{
    const LibraryKey *k = keyInForce();
    if (!k || nonce.size() != crypto_aead_xchacha20poly1305_ietf_NPUBBYTES
        || sealed.size() < crypto_aead_xchacha20poly1305_ietf_ABYTES)
        return false;
    const std::string ad = associatedData(name);
    value.assign(sealed.size() - crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    unsigned long long length = 0;
    const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
        reinterpret_cast<unsigned char *>(value.data()), &length, nullptr,
        reinterpret_cast<const unsigned char *>(sealed.data()), sealed.size(),
        reinterpret_cast<const unsigned char *>(ad.data()), ad.size(),
        reinterpret_cast<const unsigned char *>(nonce.data()), k->seal);
    if (rc != 0) {
        value.clear();
        return false;
    }
    value.resize(std::size_t(length));
    return true;
}

} // namespace mkf
