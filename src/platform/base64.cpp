#include "platform/base64.hpp"

#include <openssl/evp.h>

namespace quib::platform {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

const unsigned char* bytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::string encodeBase64(std::string_view bytes) {
  // EVP_EncodeBlock writes a terminating NUL after the text.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytesOf(bytes),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::optional<std::string> decodeBase64(std::string_view text) {
  // OpenSSL's decoder is lenient (spaces, "=" anywhere, bad padding), so the
  // form is checked here first.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  const std::string_view data = text.substr(0, text.size() - padding);
  if (data.find_first_not_of(kAlphabet) != std::string_view::npos) return std::nullopt;
  if (text.empty()) return std::string();

  std::string out(text.size() / 4 * 3, '\0');
  const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytesOf(text),
                                      static_cast<int>(text.size()));
  if (written < 0) return std::nullopt;
  // The padding decodes as zero bytes that are not part of the data.
  out.resize(static_cast<std::size_t>(written) - padding);
  return out;
}

}  // namespace quib::platform
