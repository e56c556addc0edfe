/*
 * Makes fresh Ed25519 key pairs and writes keys and signatures in minisign's file layout, so that
 * tests need no stored secret key. A TestKey draws its key pair and key id when it is built, and
 * puts the same id into its public key file and its signature files, which lets a verifier match
 * the two. Base64 is applied twice: to the binary blobs inside a file, and then to the whole file.
 */
#pragma once
// Test keys and minisign signatures made with libsodium.
#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

namespace orvane::update::testing {

inline std::string to_base64(std::string_view bytes) {
  // The length from libsodium includes the NUL: 5 bytes give 9, of which 8 are text.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

enum class SignatureForm { Legacy, Prehashed };

struct SignOptions {
  SignatureForm form = SignatureForm::Prehashed;
  // Must not contain a newline, since it fills a single line of the signature file.
  std::string trusted_comment = "timestamp:1700000000\tfile:update.tar.gz";
};

class TestKey {
 public:
  TestKey() {
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure and any number of keys can be made.
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    crypto_sign_keypair(public_.data(), secret_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
  }

  // base64 of the two-line public key file, as the build setting holds it.
  std::string public_key_setting() const {
    std::string blob = "Ed";
    blob.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
    blob.append(reinterpret_cast<const char*>(public_.data()), public_.size());
    const std::string file =
        "untrusted comment: minisign public key " + hex_id() + "\n" + to_base64(blob) + "\n";
    return to_base64(file);
  }

  // The text of a minisign signature file for `data`.
  std::string signature_file(std::string_view data, const SignOptions& options = {}) const {
    const bool prehashed = options.form == SignatureForm::Prehashed;
    // Declared outside the branch because `message` may point into it until the signature is made.
    std::array<unsigned char, 64> digest{};
    std::string_view message = data;
    if (prehashed) {
      // Without a key and with 64 bytes of output this is plain BLAKE2b-512.
      crypto_generichash(digest.data(), digest.size(),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                         0);
      message = {reinterpret_cast<const char*>(digest.data()), digest.size()};
    }
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_.data());
    std::string blob = prehashed ? "ED" : "Ed";
    blob.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
    blob.append(reinterpret_cast<const char*>(sig.data()), sig.size());

    // The second signature covers the 64 raw signature bytes followed by the comment text, without
    // the "trusted comment: " prefix.
    std::string global_message(reinterpret_cast<const char*>(sig.data()), sig.size());
    global_message += options.trusted_comment;
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), secret_.data());
    return "untrusted comment: signature from orvane test key\n" + to_base64(blob) +
           "\ntrusted comment: " + options.trusted_comment + "\n" +
           to_base64({reinterpret_cast<const char*>(global.data()), global.size()}) + "\n";
  }

  // The manifest's `signature` value: base64 of the signature file.
  std::string sign(std::string_view data, const SignOptions& options = {}) const {
    return to_base64(signature_file(data, options));
  }

 private:
  std::string hex_id() const {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // Goes from the last byte to the first, printing the id as a little-endian number: bytes 01 00
    // 00 00 00 00 00 00 give 0000000000000001.
    for (int i = 7; i >= 0; --i) {
      out += digits[key_id_[i] >> 4];
      out += digits[key_id_[i] & 15];
    }
    return out;
  }

  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_{};
  std::array<unsigned char, 8> key_id_{};
};

}  // namespace orvane::update::testing
