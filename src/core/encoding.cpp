/*
 * Converts bytes to and from text forms, digests them and draws random ones, using std::string as
 * the byte buffer throughout. OpenSSL does the Base64 encoding, the MD5 and the random bytes;
 * Base64 decoding, hex and form escaping are written out here. The hex digests pass the raw digest
 * through HexEncode, and the file digest feeds the same context as the in-memory one, so equal
 * content gives equal digests. The functions share only constant tables, and bad Base64, file
 * errors and a refusing random source come back as Result errors.
 */
#include "core/encoding.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <memory>
#include <system_error>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace core {

namespace {


constexpr char kHex[] = "0123456789abcdef";

}  // namespace

// --- Base64 ---

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  if (bytes.empty()) return out;
  // Four characters for each started group of three: 4 bytes give (4 + 2) / 3 * 4 = 8.
  // EVP_EncodeBlock also writes a NUL after each slice; the next slice overwrites it, and the last
  // one lands on the string's own terminator.
  out.resize((bytes.size() + 2) / 3 * 4);
  // The block encoder takes an int length: feed it in slices that are whole groups of three.
  constexpr std::size_t kSlice = 3 * (1 << 20);
  std::size_t written = 0;
  for (std::size_t at = 0; at < bytes.size(); at += kSlice) {
    // Only the last slice can be shorter than kSlice, so "=" can appear only at the very end of
    // the output.
    const std::size_t n = std::min(kSlice, bytes.size() - at);
    written += static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                        reinterpret_cast<const unsigned char*>(bytes.data() + at), static_cast<int>(n)));
  }
  out.resize(written);
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  // The library's block decoder neither skips line breaks nor says where the input goes wrong,
  // so this one is written out.
  static constexpr auto kValue = [] {
    std::array<signed char, 256> v{};
    // -1 marks bytes outside the alphabet, which is why the element type is explicitly signed.
    v.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return v;
  }();
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  int filled = 0;   // symbols of the current group of four
  int padding = 0;  // "=" seen in the current group
  bool ended = false;
  std::size_t group_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') continue;
    // Only line breaks may follow a padded group, so two padded texts in a row fail: "QQ==QQ=="
    // stops at byte 4.
    if (ended) return Fail("invalid Base64 at byte {}: data after the padding", i);
    // Kept for the error after the loop, which names the start of the unfinished group: "QUJDRA"
    // fails at byte 4.
    if (filled == 0) group_start = i;
    if (c == '=') {
      // Padding fills the third and fourth place, or only the fourth.
      if (filled < 2) return Fail("invalid Base64 at byte {}: misplaced padding", i);
      ++padding;
      ++filled;
    } else {
      const int v = kValue[c];
      if (v < 0) return Fail("invalid Base64 at byte {}: not in the alphabet", i);
      if (padding > 0) return Fail("invalid Base64 at byte {}: data after the padding", i);
      group = (group << 6) | static_cast<std::uint32_t>(v);
      ++filled;
    }
    if (filled == 4) {
      // Padding places added no bits, so shift as if they were zeros to line up the 24-bit group.
      // "QQ==" holds 16 and 16: 16 << 6 | 16 = 1040, and shifted by 12 that is 0x410000, whose top
      // byte is "A".
      group <<= 6 * padding;
      out.push_back(static_cast<char>(group >> 16));
      if (padding < 2) out.push_back(static_cast<char>(group >> 8 & 0xff));
      if (padding < 1) out.push_back(static_cast<char>(group & 0xff));
      ended = padding > 0;
      group = 0, filled = 0, padding = 0;
    }
  }
  if (filled != 0) return Fail("invalid Base64 at byte {}: incomplete group of four", group_start);
  return out;
}

// --- MD5 ---

namespace {

// One running digest: started on construction, fed by any number of Update calls, ended by one
// Final. A second digest needs a new context.
struct Md5Context {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  Md5Context() { EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr); }
  void Update(const void* data, std::size_t size) { EVP_DigestUpdate(ctx.get(), data, size); }
  std::string Final() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &size);
    // The length is passed explicitly because a raw digest may contain zero bytes.
    return std::string(reinterpret_cast<const char*>(digest), size);
  }
};

}  // namespace

std::string Md5(std::string_view bytes) {
  Md5Context md5;
  md5.Update(bytes.data(), bytes.size());
  return md5.Final();
}

std::string Md5Hex(std::string_view bytes) { return HexEncode(Md5(bytes)); }

Result<std::string> Md5File(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("open {}: {}", path, ErrnoText(errno));
  Md5Context md5;
  std::unique_ptr<char[]> buffer(new char[1 << 16]);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), 1 << 16);
    if (n < 0) {
      // A signal interrupted the read before any data arrived; nothing was digested, so simply
      // read again.
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return Fail("read {}: {}", path, ErrnoText(error));
    }
    if (n == 0) break;
    md5.Update(buffer.get(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return md5.Final();
}

Result<std::string> Md5FileHex(const std::string& path) {
  auto digest = Md5File(path);
  if (!digest) return std::unexpected(digest.error());
  return HexEncode(*digest);
}

std::string HexEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    // char may be signed; without the cast a byte such as 0xaf would shift to a negative index
    // into kHex.
    const auto b = static_cast<unsigned char>(ch);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  return out;
}

// --- Random ---

Result<std::string> RandomBytes(std::size_t count) {
  std::string out(count, '\0');
  for (std::size_t at = 0; at < count;) {
    // RAND_bytes takes an int length, so larger counts are filled in several calls. A count of
    // zero skips the loop and gives an empty string.
    const int n = static_cast<int>(std::min<std::size_t>(count - at, INT_MAX));
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + at), n) != 1) {
      return Fail("random source: no bytes to be had");
    }
    at += static_cast<std::size_t>(n);
  }
  return out;
}

// --- Form encoding ---

std::string FormEscape(std::string_view text) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    // Explicit ranges keep the result independent of the locale. A literal "+" falls through to
    // "%2B", so it stays distinct from a blank, and UTF-8 is escaped byte by byte: C3 A9 becomes
    // "%C3%A9".
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '_' || b == '.' || b == '~') {
      out.push_back(ch);
    } else if (b == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kUpperHex[b >> 4]);
      out.push_back(kUpperHex[b & 0x0f]);
    }
  }
  return out;
}

std::string FormEncode(const FormFields& fields) {
  // Sorting pointers leaves the caller's list untouched and copies no strings.
  std::vector<const std::pair<std::string, std::string>*> order;
  order.reserve(fields.size());
  for (const auto& field : fields) order.push_back(&field);
  // Compares the raw keys, before escaping. Stability keeps repeated keys in the order given: b=2,
  // a=1, b=1 becomes "a=1&b=2&b=1".
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string out;
  for (const auto* field : order) {
    if (!out.empty()) out.push_back('&');
    out += FormEscape(field->first);
    out.push_back('=');
    out += FormEscape(field->second);
  }
  return out;
}

}  // namespace core
